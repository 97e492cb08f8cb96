#!/usr/bin/env python3
# -*- coding: utf-8 -*-
# How the Ansible modules read settings documents (ansible/module_utils/vel_export.py): a table
# of documents in the export's form and what vel_settings_info makes of each, the providers an
# import would skip, and velconfig's reason line. Needs VEL_MODULE_UTILS.

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ["VEL_MODULE_UTILS"])

from vel_export import (  # noqa: E402
    MAX_FILE_BYTES, VelDocumentError, changed_values, decode_document, encode_content,
    failure_message, import_environment, missing_providers, parse_settings, read_settings_file,
    reason, recorded_revision, run_velconfig, write_backup)

DECLARATION = '<?xml version="1.0" encoding="Shift_JIS"?>'

ENGINE_VALUES = (
    '\t<m_lPriority>2</m_lPriority>\n'
    '\t<m_lLogType>4</m_lLogType>\n'
    '\t<m_lLogLevel>1</m_lLogLevel>\n'
    '\t<m_lLocaleID>1041</m_lLocaleID>\n'
    '\t<m_strLogTxtFile VT="8">{log}</m_strLogTxtFile>\n'
    '\t<m_strSysLogParam VT="8">Conn=UDP:127.0.0.1</m_strSysLogParam>\n'
    '\t<m_strUDPLogParam VT="8"/>\n'
    '\t<m_lPreload>0</m_lPreload>\n'
    '\t<m_strPMXFile VT="8"></m_strPMXFile>\n'
    '\t<m_lProvCount>{count}</m_lProvCount>\n')

ENGINE = {
    "m_lPriority": 2, "m_lLogType": 4, "m_lLogLevel": 1, "m_lLocaleID": 1041,
    "m_strLogTxtFile": "/var/log/vel/engine.log", "m_strSysLogParam": "Conn=UDP:127.0.0.1",
    "m_strUDPLogParam": "", "m_lPreload": 0, "m_strPMXFile": "",
}


def provider_xml(index, progid, name, parameter, enabled="True", pmx=""):
    pmx_element = ('<m_strPMXFile VT="8">%s</m_strPMXFile>' % pmx if pmx
                   else '<m_strPMXFile VT="8"/>')
    return (
        '\t\t<clsVelProvider Object="True" Index="%d">\n'
        '\t\t\t<m_strProgID VT="8">%s</m_strProgID>\n'
        '\t\t\t<m_strCLSID VT="8">{a0000000-0000-4000-8000-%012d}</m_strCLSID>\n'
        '\t\t\t<m_strProvider VT="8">%s</m_strProvider>\n'
        '\t\t\t<m_bEnabled>%s</m_bEnabled>\n'
        '\t\t\t<m_lLocaleID>1041</m_lLocaleID>\n'
        '\t\t\t<m_strParameter VT="8">%s</m_strParameter>\n'
        '\t\t\t%s\n'
        '\t\t\t<DataMember VT="8"/>\n'
        '\t\t</clsVelProvider>\n') % (index, progid, index, name, enabled, parameter,
                                      pmx_element)


def provider(index, progid, name, parameter, enabled=True, pmx=""):
    return {
        "m_strProgID": progid, "m_strCLSID": "{a0000000-0000-4000-8000-%012d}" % index,
        "m_strProvider": name, "m_bEnabled": enabled, "m_lLocaleID": 1041,
        "m_strParameter": parameter, "m_strPMXFile": pmx, "DataMember": "",
    }


def document(providers_xml, count, log="/var/log/vel/engine.log", line_end="\r\n",
             declaration=DECLARATION, encoding="cp932"):
    text = (declaration + "\n" + '<clsVelEngine Object="True">\n'
            + ENGINE_VALUES.format(log=log, count=count)
            + '\t<Collection Object="True" Property="m_mapItem">\n' + providers_xml
            + "\t</Collection>\n</clsVelEngine>\n")
    return text.replace("\n", line_end).encode(encoding)


def settings(providers, count, **engine):
    values = dict(ENGINE, m_lProvCount=count)
    values.update(engine)
    return {"engine": values, "providers": providers}


MANY = 300
JAPANESE_LOG = "/var/log/vel/表示ソフト.log"  # 表 and ソ end in the byte 0x5C ("\") in Shift_JIS


class ParseSettingsTest(unittest.TestCase):
    ROWS = [
        ("one provider", document(provider_xml(1, "Test.Alpha", "Alpha", "Rate=500"), 1),
         settings([provider(1, "Test.Alpha", "Alpha", "Rate=500")], 1)),
        ("no provider", document("", 0), settings([], 0)),
        ("Japanese text decoded from Shift_JIS",
         document(provider_xml(1, "Test.Alpha", "アルファ", "局=東京;Rate=250",
                               pmx="/opt/モデル.xml"), 1, log=JAPANESE_LOG),
         settings([provider(1, "Test.Alpha", "アルファ", "局=東京;Rate=250",
                            pmx="/opt/モデル.xml")], 1, m_strLogTxtFile=JAPANESE_LOG)),
        ("empty values in both forms, booleans, spaces kept",
         document(provider_xml(1, "Test.Alpha", "Alpha", "  two  spaces  ", enabled="False"),
                  1),
         settings([provider(1, "Test.Alpha", "Alpha", "  two  spaces  ", enabled=False)], 1)),
        ("escaped markup", document(provider_xml(1, "Test.Alpha", "A&amp;B",
                                                 "&lt;x a=&quot;1&quot;/&gt;"), 1),
         settings([provider(1, "Test.Alpha", "A&B", '<x a="1"/>')], 1)),
        ("strings that read like numbers or booleans stay strings",
         document(provider_xml(1, "42", "True", "-7"), 1),
         settings([provider(1, "42", "True", "-7")], 1)),
        # velconfig reads a file that declares UTF-8 (an editor saved it so) as UTF-8.
        ("UTF-8 declared",
         document(provider_xml(1, "Test.Alpha", "アルファ", "局=東京"), 1,
                  declaration='<?xml version="1.0" encoding="UTF-8"?>', encoding="utf-8"),
         settings([provider(1, "Test.Alpha", "アルファ", "局=東京")], 1)),
        ("UTF-8 declared, with a byte-order mark",
         document(provider_xml(1, "Test.Alpha", "アルファ", "x"), 1,
                  declaration="<?xml version='1.0' encoding='utf-8'?>", encoding="utf-8-sig"),
         settings([provider(1, "Test.Alpha", "アルファ", "x")], 1)),
        ("LF line ends read as CR LF do",
         document(provider_xml(1, "Test.Alpha", "Alpha", "x"), 1, line_end="\n"),
         settings([provider(1, "Test.Alpha", "Alpha", "x")], 1)),
        ("%d providers in document order" % MANY,
         document("".join(provider_xml(i, "Test.P%d" % i, "プロバイダ%d" % i, "n=%d" % i)
                          for i in range(1, MANY + 1)), MANY),
         settings([provider(i, "Test.P%d" % i, "プロバイダ%d" % i, "n=%d" % i)
                   for i in range(1, MANY + 1)], MANY)),
    ]

    def test_documents(self):
        for name, data, expected in self.ROWS:
            with self.subTest(name):
                self.assertEqual(parse_settings(data), expected)

    def test_negative_number(self):
        data = document("", 0).replace(b"<m_lPriority>2<", b"<m_lPriority>-1<")
        self.assertEqual(parse_settings(data)["engine"]["m_lPriority"], -1)

    BAD = [
        ("empty file", b"", "not well-formed"),
        ("cut in the middle", document("", 0)[:120], "not well-formed"),
        ("another root", b'<clsVelProvider Object="True"/>', "<clsVelProvider>"),
        ("root that is no object", b"<clsVelEngine/>", "<clsVelEngine>"),
        ("entity declarations",
         b'<?xml version="1.0"?><!DOCTYPE clsVelEngine [<!ENTITY a "aaaaaaaaaa">'
         b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>'
         b'<clsVelEngine Object="True"><m_strPMXFile VT="8">&b;</m_strPMXFile></clsVelEngine>',
         "document type declaration"),
        ("external entity",
         b'<!DOCTYPE clsVelEngine SYSTEM "file:///etc/passwd"><clsVelEngine Object="True"/>',
         "document type declaration"),
        ("collection holding something else",
         document("\t\t<m_lPriority>1</m_lPriority>\n", 1), "<m_lPriority>"),
        ("value holding elements",
         document("", 0).replace(b"<m_lPreload>0</m_lPreload>",
                                 b"<m_lPreload><x/></m_lPreload>"), "<m_lPreload>"),
    ]

    def test_documents_that_cannot_be_read(self):
        for name, data, message in self.BAD:
            with self.subTest(name):
                with self.assertRaises(VelDocumentError) as caught:
                    parse_settings(data)
                self.assertIn(message, str(caught.exception))

    def test_decoded_text_has_lf_line_ends(self):
        data = document("", 0, log=JAPANESE_LOG)
        text = decode_document(data)
        self.assertNotIn("\r", text)
        self.assertIn('\t<m_strLogTxtFile VT="8">%s</m_strLogTxtFile>\n' % JAPANESE_LOG, text)
        self.assertEqual(text.encode("cp932"), data.replace(b"\r\n", b"\n"))


class ReadSettingsFileTest(unittest.TestCase):
    # vel_settings reads the task's file to list its providers; velconfig import reads no file
    # larger than MAX_FILE_BYTES, and neither may the module (src: /dev/zero ate all memory).
    def test_sizes(self):
        with tempfile.TemporaryDirectory() as folder:
            rows = [("a settings file", 1000, True), ("the largest file", MAX_FILE_BYTES, True),
                    ("one byte more", MAX_FILE_BYTES + 1, False)]
            for name, size, read in rows:
                with self.subTest(name):
                    path = os.path.join(folder, "settings.xml")
                    with open(path, "wb") as f:
                        f.truncate(size)
                    data = read_settings_file(path)
                    self.assertEqual(data is not None and len(data), read and size)

    def test_file_without_end(self):
        self.assertIsNone(read_settings_file("/dev/zero"))


def providers(*keys):
    return {"engine": {}, "providers": [{"m_strProgID": p, "m_strProvider": n} for p, n in keys]}


class MissingProvidersTest(unittest.TestCase):
    ROWS = [
        ("all installed", [("A", "a"), ("B", "b")], [("B", "b"), ("A", "a")], []),
        ("one not installed", [("A", "a"), ("C", "c")], [("A", "a"), ("B", "b")],
         [("C", "c")]),
        # The import matches ProgID and name exactly.
        ("case of the name counts", [("A", "Alpha")], [("A", "alpha")], [("A", "Alpha")]),
        ("the ProgID counts too", [("A.1", "a")], [("A.2", "a")], [("A.1", "a")]),
        ("named twice, reported once, in file order", [("C", "c"), ("D", "d"), ("C", "c")],
         [], [("C", "c"), ("D", "d")]),
    ]

    def test_missing_providers(self):
        for name, in_file, on_host, expected in self.ROWS:
            with self.subTest(name):
                self.assertEqual(
                    missing_providers(providers(*in_file), providers(*on_host)),
                    [{"m_strProgID": p, "m_strProvider": n} for p, n in expected])


class ReasonTest(unittest.TestCase):
    def test_reason_line(self):
        stderr = ("VelConfig: The PMXFile of the key 'B' was not found. This Provider is invalid.\n"
                  "velconfig: import from /tmp/s.xml failed: the file could not be read\n"
                  "VelConfig: The changes are not saved. Do you want to save changes ?\n")
        self.assertEqual(reason(stderr),
                         "velconfig: import from /tmp/s.xml failed: the file could not be read")
        self.assertEqual(reason("something else\nbroke\n"), "something else broke")
        self.assertEqual(reason(""), "")


class RecordedRevisionTest(unittest.TestCase):
    def test_the_revision_velconfig_names(self):
        for stderr, revision in [
                ("velconfig: note: recorded as revision 42\n", 42),
                ("velconfig: note: not installed on this host, skipped: \"B\"\n"
                 "velconfig: note: recorded as revision 7\n", 7),
                # An import that changed nothing names none.
                ("", None),
                ("velconfig: note: not installed on this host, skipped: \"B\"\n", None),
                # Only velconfig's own line counts, whole.
                ("VelConfig: recorded as revision 3\n", None),
                ("velconfig: note: recorded as revision 3 or so\n", None),
                ("velconfig: note: recorded as revision -3\n", None)]:
            with self.subTest(stderr):
                self.assertEqual(recorded_revision(stderr), revision)

    def test_an_import_names_the_module_and_asks_for_its_revision(self):
        module = FakeModule()
        run_velconfig(module, "/bin/velconfig", "/s.db", "import", "/tmp/s.xml",
                      environ_update=import_environment("ticket 4711"))
        self.assertEqual(module.commands[-1][1], dict(
            ENGLISH, VELCONFIG_STORE="/s.db", VELCONFIG_CALLER="vel.config.vel_settings",
            VELCONFIG_REPORT_REVISION="1", VELCONFIG_COMMENT="ticket 4711"))
        # Without a comment the task's environment gives it, as before.
        self.assertNotIn("VELCONFIG_COMMENT", import_environment(None))


class Failed(Exception):
    pass


LOCKED = "velconfig: export to /t/b.xml failed: another copy of VelConfig is running\n"


class FakeModule:
    def __init__(self, answers=()):
        self.commands = []
        self.answers = list(answers)  # (rc, stderr) for the first runs, then success

    def fail_json(self, **result):
        raise Failed(result["msg"])

    def run_command(self, args, environ_update=None):
        self.commands.append((args, environ_update))
        rc, err = self.answers.pop(0) if self.answers else (0, "")
        return rc, "", err


# What every velconfig run is given for its locale.
ENGLISH = {"LC_ALL": "C.UTF-8"}


class RunVelconfigTest(unittest.TestCase):
    def test_paths_velconfig_takes_literally(self):
        module = FakeModule()
        for path in ("/tmp/with space.xml", "/tmp/-dash.xml", "/tmp/tab\tand 日本.xml"):
            with self.subTest(path):
                self.assertEqual(run_velconfig(module, "/bin/velconfig", "/s.db", "import", path),
                                 (0, ""))
                self.assertEqual(module.commands[-1],
                                 (["/bin/velconfig", "import", path],
                                  dict(ENGLISH, VELCONFIG_STORE="/s.db")))

    def test_a_double_quote_is_refused(self):
        module = FakeModule()
        # With a space as well, velconfig would see more than two arguments and start its window.
        for path in ('/tmp/a"b.xml', '/tmp/q"sp ace.xml'):
            with self.subTest(path):
                with self.assertRaises(Failed) as caught:
                    run_velconfig(module, "/bin/velconfig", None, "import", path)
                self.assertIn("double quote", str(caught.exception))
        self.assertEqual(module.commands, [])

    def test_default_store_is_the_environment_s(self):
        module = FakeModule()
        run_velconfig(module, "/bin/velconfig", None, "export", "/tmp/out.xml")
        self.assertEqual(module.commands,
                         [(["/bin/velconfig", "export", "/tmp/out.xml"], ENGLISH)])

    def test_velconfig_speaks_english_whatever_the_host_speaks(self):
        # The lines read back are velconfig's English ones; LANGUAGE would win over LC_ALL.
        module = FakeModule()
        saved = os.environ.get("LANGUAGE")
        os.environ["LANGUAGE"] = "ja"
        try:
            run_velconfig(module, "/bin/velconfig", "/s.db", "export", "/tmp/out.xml")
            self.assertNotIn("LANGUAGE", os.environ)
        finally:
            if saved is not None:
                os.environ["LANGUAGE"] = saved
        self.assertEqual(module.commands[-1][1]["LC_ALL"], "C.UTF-8")

    def test_waiting_for_another_copy(self):
        far = time.monotonic() + 600
        # (answers, deadline, runs, rc): another copy's lock is waited for until the deadline;
        # other failures are not run again.
        for answers, deadline, runs, rc in [
                ([(1, LOCKED), (1, LOCKED)], far, 3, 0),
                ([(1, LOCKED)], None, 1, 1),
                ([(1, LOCKED)], time.monotonic() - 1, 1, 1),
                ([(1, "velconfig: export to /t/b.xml failed: the file could not be written\n")],
                 far, 1, 1)]:
            with self.subTest(answers=answers, deadline=deadline):
                module = FakeModule(answers)
                self.assertEqual(run_velconfig(module, "/bin/velconfig", "/s.db", "export",
                                               "/t/b.xml", deadline)[0], rc)
                self.assertEqual(len(module.commands), runs)


class FailureMessageTest(unittest.TestCase):
    def test_messages_name_what_the_user_gave(self):
        store = "/var/lib/vel/registry.db"
        # (stderr, command, path, shown, lock_timeout, renames, message)
        for err, command, path, shown, timeout, renames, expected in [
                ("VelConfig: Failed.\nvelconfig: import from /tmp/ansible-tmp-1/v.xml failed: "
                 "the file could not be read\n", "import", "/tmp/ansible-tmp-1/v.xml",
                 "files/v.xml", 30, (),
                 "velconfig: import from files/v.xml into the store %s failed: the file could "
                 "not be read" % store),
                ("velconfig: import from /t/v.xml failed: the settings could not be saved to "
                 "the store: writing it needs administrator rights (store %s)\n" % store,
                 "import", "/t/v.xml", "the task's content", 30, (),
                 "velconfig: import from the task's content into the store %s failed: the "
                 "settings could not be saved to the store: writing it needs administrator "
                 "rights" % store),
                ("velconfig: export to /t/b.xml failed: the settings could not be loaded: the "
                 "settings store could not be read (store /t/check-copy.db)\n", "export",
                 "/t/b.xml", None, 30, (("/t/check-copy.db", store),),
                 "velconfig: export of the store %s failed: the settings could not be loaded: "
                 "the settings store could not be read" % store),
                (LOCKED, "export", "/t/b.xml", None, 5, (),
                 "velconfig: export of the store %s failed: another copy of VelConfig is "
                 "running (a window or a transfer of this account on the host; it still ran "
                 "after lock_timeout=5 seconds)" % store),
                ("", "import", "/t/v.xml", "v.xml", 30, (),
                 "velconfig: import from v.xml into the store %s failed: velconfig import "
                 "ended with code 139" % store)]:
            with self.subTest(expected):
                self.assertEqual(failure_message(err, 139 if not err else 1, command, path,
                                                 shown, store, timeout, renames), expected)


class ContentTest(unittest.TestCase):
    def test_content_is_written_as_velconfig_reads_it(self):
        body = "<clsVelEngine Object=\"True\"><m_strLogTxtFile VT=\"8\">局</m_strLogTxtFile>"
        sjis = '<?xml version="1.0" encoding="Shift_JIS"?>' + body
        utf8 = '<?xml version="1.0" encoding="UTF-8"?>' + body
        for text, data in [(sjis, sjis.encode("cp932")), (body, body.encode("cp932")),
                           (utf8, utf8.encode("utf-8")),
                           ("\ufeff" + utf8, ("\ufeff" + utf8).encode("utf-8"))]:
            with self.subTest(text):
                self.assertEqual(encode_content(text), data)
                self.assertIn("局", parse_settings(data + b"</clsVelEngine>")["engine"][
                    "m_strLogTxtFile"])
        with self.assertRaises(VelDocumentError) as caught:
            encode_content(sjis.replace("局", "\U0001F600"))
        self.assertIn("Shift_JIS cannot represent", str(caught.exception))


class ChangedValuesTest(unittest.TestCase):
    def test_changed_values(self):
        def settings(engine, *providers):
            return {"engine": engine, "providers": list(providers)}
        alpha = {"m_strProgID": "T.A", "m_strProvider": "A", "m_bEnabled": False}
        for before, after, lines in [
                (settings({"m_lPriority": 1}), settings({"m_lPriority": 1}), []),
                (settings({"m_lPriority": 1, "m_strLog": "x"}),
                 settings({"m_lPriority": 3, "m_strLog": "局"}),
                 ["m_lPriority: 1 -> 3", 'm_strLog: "x" -> "局"']),
                (settings({}, alpha), settings({}, dict(alpha, m_bEnabled=True)),
                 ['provider "A" (T.A) m_bEnabled: false -> true']),
                (settings({"m_a": 1}), settings({"m_b": 2}),
                 ["m_a: 1 -> (none)", "m_b: (none) -> 2"])]:
            with self.subTest(lines):
                self.assertEqual(changed_values(before, after), lines)


class BackupTest(unittest.TestCase):
    def test_backups_never_overwrite(self):
        with tempfile.TemporaryDirectory() as folder:
            store = os.path.join(folder, "registry.db")
            paths = [write_backup(store, b"<%d/>" % i) for i in range(3)]
            self.assertEqual(len(set(paths)), 3)
            for i, path in enumerate(paths):
                self.assertTrue(os.path.basename(path).startswith("registry.db."), path)
                self.assertTrue(path.endswith(".xml"), path)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"<%d/>" % i)


if __name__ == "__main__":
    unittest.main(verbosity=2)
