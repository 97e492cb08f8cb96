#!/usr/bin/env python3
# -*- coding: utf-8 -*-
# The Ansible modules run by ansible-playbook against a fleet of 24 local hosts, each with its
# own store seeded by velreg and its own runtime folder (velconfig's single-instance lock is per
# user and runtime folder, so the hosts run in parallel). The example playbook ansible/fleet.yml
# applies a file that velconfig exported from a reference store. Host h05 lacks the provider
# Beta. Host h24's store is read-only: run as root, the test has h24 run as "nobody" (su), for
# whom its root-owned store is read-only as the default store is for an account without the
# administrator right; run as another user, it makes that user's store file read-only.
#
# Needs VELCONFIG_BIN, VELREG_BIN, VELINSTANCE_HELPER and VEL_ANSIBLE_DIR; exits 77 (skipped)
# when ansible-playbook is not installed.

import hashlib
import json
import os
import pwd
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tst_vel_collection_lint import examples

HOSTS = ["h%02d" % i for i in range(1, 25)]
MISSING_BETA = "h05"
READ_ONLY = "h24"

ENGINE_CLSID = "{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}"
ALPHA = ("{a0000000-0000-4000-8000-00000000000a}", "Test.Alpha", "Alpha")
BETA = ("{b0000000-0000-4000-8000-00000000000b}", "Test.Beta", "Beta")

LOG_FILE = "/var/log/vel/エンジン.log"
ALPHA_PARAMETER = "局=東京;Rate=250"


def reg_text(priority, log_level, log_file, alpha_parameter, beta_enabled, beta_pmx,
             with_beta=True, alpha_name="Alpha"):
    lines = [
        "Windows Registry Editor Version 5.00", "",
        "[HKEY_CLASSES_ROOT\\CLSID\\%s\\Option]" % ENGINE_CLSID,
        '"Priority"=dword:%08x' % priority,
        '"LogType"=dword:00000004',
        '"LogLevel"=dword:%08x' % log_level,
        '"LocaleID"=dword:00000411',
        '"LogTxtFile"="%s"' % log_file,
        '"SysLogParam"="Conn=UDP:127.0.0.1"',
        '"UDPLogParam"="127.0.0.1:5196"',
        '"Preload"=dword:00000001',
        '"PMXFile"="/opt/vel/models/plant.xml"', "",
        "[HKEY_CLASSES_ROOT\\Software\\Pelta2SDK]",
        '"ProductVersion"="4.2"',
        '"ProductType"="PRO"', "",
    ]
    providers = [(ALPHA[:2] + (alpha_name,), True, alpha_parameter, "/opt/alpha.xml")]
    if with_beta:
        providers.append((BETA, beta_enabled, "Mode=1", beta_pmx))
    for (clsid, progid, name), enabled, parameter, pmx in providers:
        key = "[HKEY_CLASSES_ROOT\\CLSID\\%s" % clsid
        lines += [
            key + "\\VersionIndependentProgID]", '@="%s"' % progid, "",
            key + "\\InprocServer32]", '@="/opt/%s.so"' % progid.lower(), "",
            key + "\\VEL Provider]", '@="%s"' % name,
            '"Enabled"=dword:%s' % ("ffffffff" if enabled else "00000000"),
            '"Writable"=dword:00000000',
            '"BindCmds"=dword:00000000',
            '"BindExec"=dword:ffffffff',
            '"RunAsLocal"=dword:00000000',
            '"LocaleID"=dword:00000411',
            '"Parameter"="%s"' % parameter,
            '"PMXFile"="%s"' % pmx, "",
        ]
    return "\n".join(lines)


OLD_REG = dict(priority=1, log_level=1, log_file="/var/log/vel/old.log",
               alpha_parameter="Rate=500", beta_enabled=False, beta_pmx="/opt/beta.xml")
NEW_REG = dict(priority=3, log_level=2, log_file=LOG_FILE, alpha_parameter=ALPHA_PARAMETER,
               beta_enabled=True, beta_pmx="")
CONTENT = "the task's content"
# What the module's imports are recorded as in the store's history.
PROGRAM = "velconfig import (vel.config.vel_settings)"
COMMENT = "ticket 4711: 局の設定を東京に"
# A managed host whose velconfig speaks Japanese (LANGUAGE wins with Qt even where the
# locale itself is not installed).
JAPANESE = {"LANG": "ja_JP.UTF-8", "LANGUAGE": "ja"}


class Case:
    """One host of options.yml: its store (SEED: "old", "new" like the file, "old-no-beta",
    None for none), its options, and what the task must end with. APPLIED: the store holds
    the file's settings after it (True) or is byte for byte as before (False)."""

    def __init__(self, name, options, status="ok", changed=True, applied=True, msg=(),
                 seed="old", check=None):
        self.name, self.options, self.status, self.changed = name, options, status, changed
        self.applied, self.msg, self.seed, self.check = applied, msg, seed, check


def in_english(test, case, result):
    """The task read velconfig's English lines: no Japanese in what it reports."""
    for text in (result["msg"], result.get("stderr", "")):
        test.assertIsNone(re.search("[\u3040-\u30ff\u4e00-\u9fff]", text), result)


def no_warnings(test, case, result):
    test.assertNotIn("warnings", result)


def warns(text):
    def check(test, case, result):
        test.assertIn(text, " ".join(result.get("warnings", [])))
    return check


def lists_change(line):
    def check(test, case, result):
        test.assertIn(line, result["changes"])
    return check


def skipped_beta(test, case, result):
    test.assertEqual(result["skipped_providers"],
                     [{"m_strProgID": "Test.Beta", "m_strProvider": "Beta"}])


def all_of(*checks):
    def check(test, case, result):
        for c in checks:
            c(test, case, result)
    return check


def logged_comment(text):
    # The revision the task returned is in the host's history with the comment it was given.
    def check(test, case, result):
        env = dict(os.environ, VELCONFIG_STORE=test.case_stores[case.name])
        log = json.loads(subprocess.run([test.velreg, "log", "--json"], env=env, check=True,
                                        stdout=subprocess.PIPE).stdout)
        test.assertIsNotNone(result["revision"])
        test.assertEqual([(r["revision"], r["program"], r["comment"]) for r in log
                          if r["comment"]], [(result["revision"], PROGRAM, text)])
    return check


def its_own_revision(test, case, result):
    # Another import of the same name landed after the task's: the task names its own.
    env = dict(os.environ, VELCONFIG_STORE=test.case_stores[case.name])
    log = json.loads(subprocess.run([test.velreg, "log", "--json"], env=env, check=True,
                                    stdout=subprocess.PIPE).stdout)
    test.assertEqual([(r["program"], r["comment"]) for r in log[:2]],
                     [(PROGRAM, "later"), (PROGRAM, "mine")])
    test.assertEqual(result["revision"], log[1]["revision"])


def summary(test, case, result):
    # Without diff mode the result lists the values that changed.
    test.assertNotIn("diff", result)
    test.assertIn("m_lPriority: 1 -> 3", result["changes"])
    test.assertIn('provider "Alpha" (Test.Alpha) m_strParameter: "Rate=500" -> "%s"'
                  % ALPHA_PARAMETER, result["changes"])
    test.assertIn('provider "Beta" (Test.Beta) m_bEnabled: false -> true', result["changes"])


def backed_up(test, case, result):
    path = result["backup_file"]
    store = test.case_stores[case.name]
    test.assertEqual(os.path.dirname(path), os.path.dirname(store))
    test.assertRegex(os.path.basename(path),
                     r"\Aregistry\.db\.\d{4}-\d\d-\d\d@\d\d:\d\d:\d\d\.xml\Z")
    test.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
    # The settings before: the export of the store as it was seeded.
    with open(path, "rb") as f:
        test.assertEqual(f.read(), test.case_exports[case.name])


def nothing_beside(test, case, result):
    test.assertNotIn("backup_file", result)
    test.assertEqual(sorted(os.listdir(os.path.dirname(test.case_stores[case.name]))),
                     ["registry.db", "runtime"])


CASES = [
    Case("c_src_beside_playbook", {"vel_src": "files/vel-settings.xml"},
         msg=["the settings changed"], check=all_of(summary, no_warnings)),
    Case("c_src_absolute", {"vel_src": "@settings_file"}),
    Case("c_src_named_in_japanese", {"vel_src": "files/設定 file.xml"}),
    Case("c_remote_src", {"vel_src": "@settings_file", "vel_remote_src": True}),
    Case("c_src_not_on_controller", {"vel_src": "files/none.xml"}, status="failed",
         changed=False, applied=False,
         msg=["the settings file files/none.xml was not found on the controller"]),
    Case("c_src_is_a_folder", {"vel_src": "files"}, status="failed", changed=False,
         applied=False, msg=["the settings file files (", ") on the controller is not a file"]),
    Case("c_src_velconfig_refuses", {"vel_src": "files/broken.xml"}, status="failed",
         changed=False, applied=False,
         msg=["velconfig: import from files/broken.xml into the store @store failed: "]),
    Case("c_japanese_host", {"vel_src": "files/vel-settings.xml", "vel_locale": JAPANESE},
         msg=["the settings changed"], check=all_of(no_warnings, in_english)),
    Case("c_japanese_host_velconfig_refuses",
         {"vel_src": "files/broken.xml", "vel_locale": JAPANESE}, status="failed",
         changed=False, applied=False,
         msg=["velconfig: import from files/broken.xml into the store @store failed: "],
         check=in_english),
    Case("c_content", {"vel_content": "@content"}),
    Case("c_content_utf8", {"vel_content": "@content_utf8"}),
    Case("c_content_not_shift_jis", {"vel_content": "@content_emoji"}, status="failed",
         changed=False, applied=False,
         msg=["%s cannot be imported: " % CONTENT, "Shift_JIS cannot represent"]),
    Case("c_src_and_content", {"vel_src": "files/vel-settings.xml", "vel_content": "@content"},
         status="failed", changed=False, applied=False, msg=["mutually exclusive"]),
    Case("c_comment", {"vel_src": "files/vel-settings.xml", "vel_comment": COMMENT},
         check=logged_comment(COMMENT)),
    Case("c_backup", {"vel_src": "files/vel-settings.xml", "vel_backup": True},
         check=backed_up),
    Case("c_backup_unchanged", {"vel_src": "files/vel-settings.xml", "vel_backup": True},
         seed="new", changed=False, msg=["the settings were as in the file"],
         check=nothing_beside),
    Case("c_check_backup", {"vel_src": "files/vel-settings.xml", "vel_backup": True,
                            "vel_check_mode": True},
         applied=False, msg=["the settings would change"], check=nothing_beside),
    Case("c_missing_warn", {"vel_src": "files/vel-settings.xml"}, seed="old-no-beta",
         check=all_of(skipped_beta, warns('provider "Beta" (Test.Beta) is not installed'))),
    Case("c_missing_fail", {"vel_src": "files/vel-settings.xml", "vel_missing_providers": "fail"},
         seed="old-no-beta", status="failed", changed=False, applied=False,
         msg=['the host does not have the provider "Beta" (Test.Beta) of '
              'files/vel-settings.xml', "nothing was written to the store @store"],
         check=skipped_beta),
    Case("c_missing_ignore",
         {"vel_src": "files/vel-settings.xml", "vel_missing_providers": "ignore"},
         seed="old-no-beta", check=all_of(skipped_beta, no_warnings)),
    # velconfig stand-ins that fail after the import was written: the task must say so.
    Case("c_import_fails_after_writing",
         {"vel_src": "files/vel-settings.xml", "vel_backup": True,
          "vel_velconfig": "@fails_after_import"}, status="failed",
         msg=["velconfig: import from files/vel-settings.xml into the store @store failed: a "
              "fault after the write (the store's settings changed all the same; the "
              "settings before are in @store."],
         check=all_of(lists_change("m_lPriority: 1 -> 3"), backed_up)),
    Case("c_revision_is_its_own",
         {"vel_src": "files/vel-settings.xml", "vel_comment": "mine",
          "vel_velconfig": "@another_import_after"},
         check=its_own_revision),
    Case("c_export_fails_after_import",
         {"vel_src": "files/vel-settings.xml", "vel_velconfig": "@fails_after_export"},
         status="failed",
         msg=["the settings of files/vel-settings.xml were imported into the store @store, "
              "but then velconfig: export of the store @store failed: a fault after the "
              "import"]),
    Case("c_check_without_store", {"vel_src": "files/vel-settings.xml", "vel_check_mode": True},
         seed=None, status="failed", changed=False, applied=False,
         msg=["velconfig: export of the store @store failed: "]),
    # Only where the test may mount a file system (as root); left out elsewhere.
    Case("c_check_read_only_file_system",
         {"vel_src": "files/vel-settings.xml", "vel_check_mode": True},
         applied=False, msg=["the settings would change"],
         check=warns("is mounted read-only")),
]
READ_ONLY_FS_CASE = "c_check_read_only_file_system"


def change_counter(store):
    """The store's change counter, which a window keeps from its load and compares at Save."""
    db = sqlite3.connect("file:%s?mode=ro" % store, uri=True)
    try:
        return db.execute("SELECT value FROM regmeta WHERE name='ChangeCounter'").fetchone()[0]
    finally:
        db.close()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class FleetTest(unittest.TestCase):
    """The steps build on each other and run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        cls.velconfig = os.environ["VELCONFIG_BIN"]
        cls.velreg = os.environ["VELREG_BIN"]
        cls.instance_helper = os.environ["VELINSTANCE_HELPER"]
        cls.ansible_dir = os.environ["VEL_ANSIBLE_DIR"]
        cls.here = os.path.dirname(os.path.abspath(__file__))
        cls.top = tempfile.mkdtemp(prefix="vel-fleet-")
        # h24's account must reach its store, runtime folder and the settings file.
        os.chmod(cls.top, 0o755)
        # ... and the program: the build folder may lie where only root may enter (/root).
        hosts_bin = os.path.join(cls.top, "bin")
        os.makedirs(hosts_bin)
        os.chmod(hosts_bin, 0o755)
        cls.velconfig = shutil.copy2(cls.velconfig, os.path.join(hosts_bin, "velconfig"))
        os.chmod(cls.velconfig, 0o755)
        cls.durations = {}
        cls.mounts = []
        nobody = pwd.getpwnam("nobody")
        cls.stores = {}
        inventory_hosts = {}
        for i, host in enumerate(HOSTS, start=1):
            folder = os.path.join(cls.top, host)
            runtime = os.path.join(folder, "runtime")
            os.makedirs(runtime, mode=0o700)
            os.chmod(folder, 0o755)
            store = os.path.join(folder, "registry.db")
            cls.seed(store, reg_text(1, i % 4, "/var/log/vel/%s.log" % host, "Rate=500", False,
                                     "/opt/beta.xml", with_beta=host != MISSING_BETA))
            cls.stores[host] = store
            hostvars = {"vel_store": store, "vel_environment": {"XDG_RUNTIME_DIR": runtime}}
            if host == READ_ONLY and os.geteuid() == 0:
                os.chown(runtime, nobody.pw_uid, nobody.pw_gid)
                os.chmod(store, 0o644)
                hostvars.update(ansible_become=True, ansible_become_method="su",
                                ansible_become_user="nobody",
                                ansible_become_flags="-s /bin/sh")
            elif host == READ_ONLY:
                os.chmod(store, 0o444)  # read-only for its owner, who is not root
            inventory_hosts[host] = hostvars
        # The file the fleet is brought to, exported by velconfig from a reference store.
        reference = os.path.join(cls.top, "reference.db")
        cls.seed(reference, reg_text(3, 2, LOG_FILE, ALPHA_PARAMETER, True, ""))
        cls.settings_file = os.path.join(cls.top, "vel-settings.xml")
        cls.velconfig_run(reference, "export", cls.settings_file)
        os.chmod(cls.settings_file, 0o644)

        remote_tmp = os.path.join(cls.top, "remote-tmp")
        os.makedirs(remote_tmp)
        os.chmod(remote_tmp, 0o1777)
        inventory = {"vel_engines": {"hosts": inventory_hosts, "vars": {
            "ansible_connection": "local",
            "ansible_python_interpreter": "{{ ansible_playbook_python }}",
            "ansible_become": False,
            "ansible_remote_tmp": remote_tmp,
            "vel_velconfig": cls.velconfig,
            "vel_settings_file": cls.settings_file,
        }}}
        cls.inventory = os.path.join(cls.top, "inventory.yml")
        with open(cls.inventory, "w") as f:
            json.dump(inventory, f)  # JSON is YAML
        home = os.path.join(cls.top, "home")
        os.makedirs(home)
        cls.env = dict(os.environ)
        cls.env.update({
            "HOME": home,
            "ANSIBLE_CONFIG": os.path.join(cls.top, "no-ansible.cfg"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(home, "local-tmp"),
            "ANSIBLE_FORKS": str(len(HOSTS)),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_CALLBACK_PLUGINS": os.path.join(cls.here, "callback_plugins"),
            "ANSIBLE_CALLBACKS_ENABLED": "vel_record",
            "ANSIBLE_LIBRARY": os.path.join(cls.ansible_dir, "library"),
            "ANSIBLE_MODULE_UTILS": os.path.join(cls.ansible_dir, "module_utils"),
            # Any use of the default store would be a fault: the tasks name their own.
            "VELCONFIG_STORE": "/nonexistent/vel-fleet-test-must-name-its-store.db",
        })
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "ANSIBLE_STDOUT_CALLBACK"):
            cls.env.pop(name, None)

    @classmethod
    def make_host(cls, name, seed="old", mount=False, **hostvars):
        """A host of its own folder, runtime folder and store (SEED as in Case); its host
        variables. MOUNT: the folder is a file system of its own, mounted read-only."""
        folder = os.path.join(cls.top, "cases", name)
        os.makedirs(folder)
        if mount:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", folder],
                           check=True)
            cls.mounts.append(folder)
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        store = os.path.join(folder, "registry.db")
        if seed:
            values = NEW_REG if seed == "new" else OLD_REG
            cls.seed(store, reg_text(with_beta=seed != "old-no-beta", **values))
            os.unlink(store + ".reg")
        if mount:
            subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
        environment = {"XDG_RUNTIME_DIR": runtime}
        environment.update(hostvars.pop("vel_locale", {}))
        hostvars.update(vel_store=store, vel_environment=environment)
        return hostvars

    @classmethod
    def can_mount(cls):
        if os.geteuid() != 0:
            return False
        probe = os.path.join(cls.top, "mount-probe")
        os.makedirs(probe)
        run = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if run.returncode == 0:
            subprocess.run(["umount", probe], check=True)
        return run.returncode == 0

    @classmethod
    def write_inventory(cls, name, group, hosts):
        path = os.path.join(cls.top, name)
        with open(path, "w") as f:
            json.dump({group: {"hosts": hosts, "vars": {
                "ansible_connection": "local",
                "ansible_python_interpreter": "{{ ansible_playbook_python }}",
                "ansible_remote_tmp": os.path.join(cls.top, "remote-tmp"),
                "vel_velconfig": cls.velconfig,
            }}}, f)
        return path

    @classmethod
    def tearDownClass(cls):
        for folder in cls.mounts:
            subprocess.run(["umount", folder])
        for name, (seconds, hosts) in sorted(cls.durations.items()):
            print("ansible-playbook %s: %.1f s for %d hosts" % (name, seconds, hosts),
                  file=sys.stderr)
        shutil.rmtree(cls.top, ignore_errors=True)

    @classmethod
    def seed(cls, store, text):
        reg = store + ".reg"
        with open(reg, "w", encoding="utf-8") as f:
            f.write(text)
        env = dict(os.environ, VELCONFIG_STORE=store)
        subprocess.run([cls.velreg, "import", reg], env=env, check=True)

    @classmethod
    def velconfig_run(cls, store, command, path):
        env = dict(os.environ, VELCONFIG_STORE=store,
                   XDG_RUNTIME_DIR=os.path.join(cls.top, "h01", "runtime"))
        env.pop("DISPLAY", None)
        subprocess.run([cls.velconfig, command, path], env=env, check=True,
                       stderr=subprocess.DEVNULL)

    def exported(self, host):
        path = os.path.join(self.top, "%s-now.xml" % host)
        self.velconfig_run(self.stores[host], "export", path)
        with open(path, "rb") as f:
            return f.read()

    def start_playbook(self, name, *args, playbook=None, env=None, inventory=None):
        record = os.path.join(self.top, "%s.jsonl" % name)
        env = dict(env or self.env, VEL_RECORD_FILE=record)
        if playbook:
            # The action plugin is beside fleet.yml, not beside the tests' playbooks.
            env.setdefault("ANSIBLE_ACTION_PLUGINS",
                           os.path.join(self.ansible_dir, "action_plugins"))
        return subprocess.Popen(
            ["ansible-playbook", "-i", inventory or self.inventory,
             playbook or os.path.join(self.ansible_dir, "fleet.yml")] + list(args),
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def playbook(self, name, *args, playbook=None, env=None, inventory=None):
        """Runs a playbook on the fleet; (stdout, {task: {host: (status, result)}})."""
        start = time.monotonic()
        run = self.start_playbook(name, *args, playbook=playbook, env=env, inventory=inventory)
        return self.finish_playbook(name, run, start)

    def finish_playbook(self, name, run, start):
        record = os.path.join(self.top, "%s.jsonl" % name)
        out, _ = run.communicate(timeout=600)
        results = {}
        if os.path.exists(record):
            with open(record) as f:
                for line in f:
                    entry = json.loads(line)
                    results.setdefault(entry["task"], {})[entry["host"]] = (
                        entry["status"], entry["result"])
        self.durations[name] = (time.monotonic() - start,
                                len({host for task in results.values() for host in task}))
        self.assertIn("PLAY RECAP", out, out)
        return out, results

    def assertApplied(self, results, changed, failing=()):
        """Every host ran the module; FAILING failed, the others report CHANGED."""
        applied = results["Bring the settings to the file"]
        self.assertEqual(sorted(applied), HOSTS)
        for host in HOSTS:
            status, result = applied[host]
            if host in failing:
                self.assertEqual(status, "failed", (host, result))
            else:
                self.assertEqual(status, "ok", (host, result))
                self.assertEqual(result["changed"], changed, (host, result))
        return applied

    def test_1_check_mode_changes_nothing_and_reports_would_be_changes(self):
        before = {host: sha256(store) for host, store in self.stores.items()}
        exports = {host: self.exported(host) for host in HOSTS}
        out, results = self.playbook("check", "--check", "--diff")

        applied = self.assertApplied(results, changed=True)
        for host in HOSTS:
            self.assertEqual(applied[host][1]["msg"], "the settings would change")
            self.assertEqual(sha256(self.stores[host]), before[host], host)
            self.assertEqual(self.exported(host), exports[host], host)
        # The diff: the documents' lines as text, Japanese decoded from Shift_JIS.
        self.assertIn("-\t<m_lPriority>1</m_lPriority>\n", out)
        self.assertIn("+\t<m_lPriority>3</m_lPriority>\n", out)
        self.assertIn('+\t<m_strLogTxtFile VT="8">%s</m_strLogTxtFile>\n' % LOG_FILE, out)
        self.assertIn('-\t\t\t<m_strParameter VT="8">Rate=500</m_strParameter>\n', out)
        self.assertIn('+\t\t\t<m_strParameter VT="8">%s</m_strParameter>\n' % ALPHA_PARAMETER,
                      out)
        self.assertIn("(after, check mode)", out)
        # The warning names the store and the real cause.
        warning = " ".join(applied[READ_ONLY][1]["warnings"])
        self.assertIn("would fail to write the store %s" % self.stores[READ_ONLY], warning)
        if os.geteuid() == 0:
            self.assertIn("not writable for the account nobody", warning)
        else:
            self.assertIn("mode 0444", warning)
        # The check of the fleet's agreement is left out in check mode.
        for host, (status, _) in results["Every host has the engine options of the first"].items():
            self.assertEqual(status, "skipped", host)

    def test_2_first_run_changes_all_but_the_read_only_host(self):
        before = sha256(self.stores[READ_ONLY])
        out, results = self.playbook("first", "--diff")

        applied = self.assertApplied(results, changed=True, failing=[READ_ONLY])
        for host in HOSTS:
            if host == READ_ONLY:
                continue
            self.assertEqual(applied[host][1]["msg"], "the settings changed")
            # The import's revision in the store's history.
            self.assertEqual(applied[host][1]["revision"], change_counter(self.stores[host]))
            diff = applied[host][1]["diff"]
            self.assertIn("\t<m_lPriority>1</m_lPriority>\n", diff["before"])
            self.assertIn("\t<m_lPriority>3</m_lPriority>\n", diff["after"])
        # The read-only host fails alone, with velconfig's reason, and keeps its settings.
        failed = applied[READ_ONLY][1]
        self.assertEqual(failed["msg"].split(" failed: ")[0],
                         "velconfig: import from %s into the store %s"
                         % (self.settings_file, self.stores[READ_ONLY]))
        self.assertIn("could not be saved to the store", failed["msg"])
        # ... and what stands in the way on the host.
        self.assertIn("(on this host the store %s (owner " % self.stores[READ_ONLY], failed["msg"])
        self.assertIn("not writable for the account %s this task runs as)"
                      % ("nobody" if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name),
                      failed["msg"])
        self.assertFalse(failed["changed"])
        self.assertEqual(sha256(self.stores[READ_ONLY]), before)
        self.assertIn("<m_lPriority>1</m_lPriority>", self.exported(READ_ONLY).decode("ascii"))
        self.assertIn("failed=1", out.split("PLAY RECAP")[1].split(READ_ONLY)[1].splitlines()[0])
        # The others agree, as the example playbook checks.
        agree = results["Every host has the engine options of the first"]
        self.assertEqual(sorted(agree), sorted(set(HOSTS) - {READ_ONLY}))
        for host, (status, result) in agree.items():
            self.assertEqual(status, "ok", (host, result))

    def test_3_a_host_missing_a_provider_reports_it(self):
        out, results = self.playbook("missing", "--limit", "h01,h04,%s" % MISSING_BETA)
        applied = results["Bring the settings to the file"]
        self.assertEqual(applied[MISSING_BETA][1]["skipped_providers"],
                         [{"m_strProgID": "Test.Beta", "m_strProvider": "Beta"}])
        self.assertIn('The file\'s provider "Beta" (Test.Beta) is not installed on this host',
                      " ".join(applied[MISSING_BETA][1]["warnings"]))
        self.assertIn('"Beta" (Test.Beta) is not installed', out)
        for host in ("h01", "h04"):
            self.assertEqual(applied[host][1]["skipped_providers"], [])
            self.assertNotIn("warnings", applied[host][1])

    def test_4_second_run_changes_none(self):
        exports = {host: self.exported(host) for host in HOSTS}
        hashes = {host: sha256(store) for host, store in self.stores.items()}
        counters = {host: change_counter(store) for host, store in self.stores.items()}
        out, results = self.playbook("second")
        applied = self.assertApplied(results, changed=False, failing=[READ_ONLY])
        for host in HOSTS:
            # An unchanged run touches no store: not a byte, and a window that loaded the
            # store before it may still save without being told of another program's write.
            self.assertEqual(sha256(self.stores[host]), hashes[host], host)
            self.assertEqual(change_counter(self.stores[host]), counters[host], host)
            self.assertEqual(self.exported(host), exports[host], host)
            if host != READ_ONLY:
                self.assertEqual(applied[host][1]["msg"], "the settings were as in the file")
                self.assertIsNone(applied[host][1]["revision"])
        self.assertIn("changed=0", out.split("PLAY RECAP")[1].split("h01")[1].splitlines()[0])

    def test_5_check_mode_after_the_runs_reports_no_change(self):
        out, results = self.playbook("check-again", "--check", "--diff")
        applied = results["Bring the settings to the file"]
        for host in HOSTS:
            status, result = applied[host]
            self.assertEqual(status, "ok", (host, result))
            # Only the host whose import failed would still change.
            self.assertEqual(result["changed"], host == READ_ONLY, (host, result))

    def test_6_info_returns_the_settings_as_text_and_structure(self):
        out, results = self.playbook(
            "info", playbook=os.path.join(self.here, "read_settings.yml"))
        info = results["Read the settings"]
        self.assertEqual(sorted(info), HOSTS)
        for host in HOSTS:
            status, result = info[host]
            self.assertEqual(status, "ok", (host, result))
            self.assertFalse(result["changed"])
            engine = result["settings"]["engine"]
            providers = {p["m_strProvider"]: p for p in result["settings"]["providers"]}
            self.assertEqual(result["text"], self.exported(host).decode("cp932").replace(
                "\r\n", "\n"))
            if host == READ_ONLY:
                self.assertEqual(engine["m_lPriority"], 1)
                self.assertEqual(providers["Alpha"]["m_strParameter"], "Rate=500")
                continue
            self.assertEqual(engine["m_lPriority"], 3)
            self.assertEqual(engine["m_lLogLevel"], 2)
            self.assertEqual(engine["m_strLogTxtFile"], LOG_FILE)
            self.assertEqual(providers["Alpha"]["m_strParameter"], ALPHA_PARAMETER)
            if host == MISSING_BETA:
                self.assertEqual(sorted(providers), ["Alpha"])
                self.assertEqual(engine["m_lProvCount"], 1)
            else:
                self.assertIs(providers["Beta"]["m_bEnabled"], True)
                self.assertEqual(providers["Beta"]["m_strPMXFile"], "")
        for host, (status, result) in results["The structure agrees with the text"].items():
            self.assertEqual(status, "ok", (host, result))

    def test_7_a_file_velconfig_refuses_fails_with_its_reason(self):
        broken = os.path.join(self.top, "broken.xml")
        with open(self.settings_file, "rb") as f:
            text = f.read()
        with open(broken, "wb") as f:
            f.write(text[: len(text) // 2])
        os.chmod(broken, 0o644)
        exports = {host: self.exported(host) for host in ("h01", "h02")}
        out, results = self.playbook("broken", "--limit", "h01,h02",
                                     "-e", "vel_settings_file=%s" % broken)
        applied = results["Bring the settings to the file"]
        for host in ("h01", "h02"):
            status, result = applied[host]
            self.assertEqual(status, "failed", (host, result))
            # It names the file and the store the user gave, not the copies on the host.
            self.assertTrue(result["msg"].startswith(
                "velconfig: import from %s into the store %s failed: "
                % (broken, self.stores[host])), result["msg"])
            self.assertFalse(result["changed"])
            self.assertEqual(self.exported(host), exports[host], host)

    def collection_env(self):
        """The environment of a run that has nothing but an installed build of the collection
        to find the modules by."""
        installed = os.path.join(self.top, "collections")
        if not os.path.isdir(installed):
            source = os.path.join(self.ansible_dir, "collections", "ansible_collections", "vel",
                                  "config")
            built = os.path.join(self.top, "built")
            subprocess.run(["ansible-galaxy", "collection", "build", source,
                            "--output-path", built],
                           env=self.env, check=True, stdout=subprocess.DEVNULL)
            tarballs = os.listdir(built)
            self.assertEqual(len(tarballs), 1, tarballs)
            subprocess.run(["ansible-galaxy", "collection", "install", "--offline", "-p",
                            installed, os.path.join(built, tarballs[0])],
                           env=self.env, check=True, stdout=subprocess.DEVNULL)
        env = dict(self.env, ANSIBLE_COLLECTIONS_PATH=installed,
                   ANSIBLE_ACTION_PLUGINS=os.path.join(self.top, "no-action-plugins"))
        del env["ANSIBLE_LIBRARY"], env["ANSIBLE_MODULE_UTILS"]
        return env

    def test_8_the_collection_builds_and_its_modules_run(self):
        env = self.collection_env()
        out, results = self.playbook(
            "collection", playbook=os.path.join(self.here, "collection.yml"), env=env)
        for host in HOSTS:
            status, result = results["Read the settings"][host]
            self.assertEqual(status, "ok", (host, result))
            self.assertIn("m_lPriority", result["settings"]["engine"])
            status, result = results["Bring the settings to the file"][host]
            self.assertEqual(status, "ok", (host, result))
            self.assertEqual(result["changed"], host == READ_ONLY, (host, result))

    def play_folder(self):
        """A playbook folder with no module code beside it: options.yml and files/."""
        folder = os.path.join(self.top, "play")
        if not os.path.isdir(folder):
            os.makedirs(os.path.join(folder, "files"))
            shutil.copy(os.path.join(self.here, "options.yml"), folder)
            for name in ("vel-settings.xml", "設定 file.xml"):
                shutil.copy(self.settings_file, os.path.join(folder, "files", name))
            with open(self.settings_file, "rb") as f:
                text = f.read()
            with open(os.path.join(folder, "files", "broken.xml"), "wb") as f:
                f.write(text[: len(text) // 2])
        return folder

    def stand_in(self, name, script):
        path = os.path.join(self.top, "bin", name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        return path

    def test_9a_options_in_a_table_of_cases(self):
        with open(self.settings_file, "rb") as f:
            content = f.read().decode("cp932")
        self.assertIn('encoding="Shift_JIS"', content)
        values = {
            "@settings_file": self.settings_file,
            "@content": content,
            "@content_utf8": content.replace('encoding="Shift_JIS"', 'encoding="UTF-8"'),
            "@content_emoji": content.replace(LOG_FILE, LOG_FILE + "\U0001F600"),
            "@fails_after_import": self.stand_in("fails-after-import", (
                '"%s" "$@"; rc=$?\n'
                'if [ "$1" = import ] && [ $rc -eq 0 ]; then\n'
                '    echo "velconfig: import from $2 failed: a fault after the write" >&2\n'
                '    exit 1\n'
                'fi\n'
                'exit $rc\n') % self.velconfig),
            "@another_import_after": self.stand_in("another-import-after", (
                '"%s" "$@"; rc=$?\n'
                'if [ "$1" = import ] && [ $rc -eq 0 ]; then\n'
                '    sed "s/<m_lLogLevel>[0-9]*</<m_lLogLevel>3</" "$2" >"$2.later.xml"\n'
                '    VELCONFIG_COMMENT=later "%s" import "$2.later.xml" >/dev/null 2>&1 ||'
                ' exit 9\n'
                '    rm -f "$2.later.xml"\n'
                'fi\n'
                'exit $rc\n') % (self.velconfig, self.velconfig)),
            "@fails_after_export": self.stand_in("fails-after-export", (
                'mark="$(dirname "$VELCONFIG_STORE")/imported"\n'
                'if [ "$1" = export ] && [ -e "$mark" ]; then\n'
                '    echo "velconfig: export to $2 failed: a fault after the import" >&2\n'
                '    exit 1\n'
                'fi\n'
                '"%s" "$@"; rc=$?\n'
                'if [ "$1" = import ] && [ $rc -eq 0 ]; then touch "$mark"; fi\n'
                'exit $rc\n') % self.velconfig),
        }
        cases = [c for c in CASES if c.name != READ_ONLY_FS_CASE or self.can_mount()]
        hosts = {}
        self.case_stores, self.case_exports, hashes = {}, {}, {}
        for case in cases:
            options = {k: values.get(v, v) if isinstance(v, str) else v
                       for k, v in case.options.items()}
            hosts[case.name] = self.make_host(case.name, case.seed,
                                              case.name == READ_ONLY_FS_CASE, **options)
            store = hosts[case.name]["vel_store"]
            self.case_stores[case.name] = store
            if case.seed:
                hashes[case.name] = sha256(store)
                self.case_exports[case.name] = self.exported_store(store)
        inventory = self.write_inventory("cases.yml", "vel_cases", hosts)
        out, results = self.playbook("cases", playbook=os.path.join(self.play_folder(),
                                                                    "options.yml"),
                                     inventory=inventory)
        applied = results["Bring the settings to the file"]
        self.assertEqual(sorted(applied), sorted(hosts))
        # The files sent from the controller went with the tasks' temporary folders.
        self.assertEqual(os.listdir(os.path.join(self.top, "remote-tmp")), [])
        for case in cases:
            with self.subTest(case.name):
                status, result = applied[case.name]
                store = self.case_stores[case.name]
                self.assertEqual(status, case.status, result)
                self.assertEqual(result["changed"], case.changed, result)
                for text in case.msg:
                    self.assertIn(text.replace("@store", store), result["msg"])
                # Ansible's temporary paths are no name the user gave.
                self.assertNotIn("ansible-tmp", result["msg"])
                self.assertNotIn("check-copy", result["msg"])
                if case.applied:
                    now = self.exported_store(store).decode("cp932")
                    self.assertIn("<m_lPriority>3</m_lPriority>", now)
                    self.assertIn(ALPHA_PARAMETER, now)
                    self.assertIn(LOG_FILE, now)
                elif case.seed:
                    self.assertEqual(sha256(store), hashes[case.name])
                else:
                    self.assertFalse(os.path.exists(store))
                if case.check:
                    case.check(self, case, result)

    def hold_lock(self, hostvars, name):
        """Starts a process that holds the host's velconfig lock (per account and runtime
        folder) as a running velconfig does, until the returned writer closes. Returns when it
        holds the lock."""
        env = dict(os.environ, **hostvars["vel_environment"])
        holder = subprocess.Popen([self.instance_helper], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder, holder.stdin

    def release(self, holder, writer):
        _, err = holder.communicate(timeout=120)  # closes the writer, which lets go
        self.assertEqual(holder.returncode, 0, err)

    def test_9b_tasks_wait_for_velconfig_within_lock_timeout(self):
        # l_wait's velconfig tells the test once that it met the holder's lock; only then is
        # the holder let go, so the task must have waited. l_timeout's holder stays.
        wrapper = os.path.join(self.top, "bin", "velconfig-telling")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n'
                    '"$VEL_REAL" "$@" 2>"$VEL_ERR.$$"; rc=$?\n'
                    'cat "$VEL_ERR.$$" >&2\n'
                    'if [ $rc -ne 0 ] && grep -q "another copy of VelConfig is running" '
                    '"$VEL_ERR.$$" && mkdir "$VEL_ONCE" 2>/dev/null; then\n'
                    '    echo locked >"$VEL_SIGNAL"\n'
                    'fi\n'
                    'rm -f "$VEL_ERR.$$"\n'
                    'exit $rc\n')
        os.chmod(wrapper, 0o755)
        signal = os.path.join(self.top, "lock-signal.fifo")
        os.mkfifo(signal)
        hosts = {
            "l_wait": self.make_host("l_wait", vel_src=self.settings_file, vel_lock_timeout=120,
                                     vel_velconfig=wrapper),
            "l_timeout": self.make_host("l_timeout", vel_src=self.settings_file,
                                        vel_lock_timeout=1),
            # The lock is told from velconfig's English line on a Japanese host too.
            "l_timeout_ja": self.make_host("l_timeout_ja", vel_src=self.settings_file,
                                           vel_lock_timeout=1, vel_locale=JAPANESE),
        }
        hosts["l_wait"]["vel_environment"].update(
            VEL_REAL=self.velconfig, VEL_ERR=os.path.join(self.top, "lock-err"),
            VEL_ONCE=os.path.join(self.top, "lock-told"), VEL_SIGNAL=signal)
        before = {host: sha256(v["vel_store"]) for host, v in hosts.items()}
        inventory = self.write_inventory("locks.yml", "vel_cases", hosts)
        holders = {host: self.hold_lock(v, host) for host, v in hosts.items()}

        told = []

        def let_go_when_told():
            with open(signal) as f:
                told.append(f.read())
            self.release(*holders.pop("l_wait"))

        watcher = threading.Thread(target=let_go_when_told, daemon=True)
        watcher.start()
        start = time.monotonic()
        run = self.start_playbook("locks", playbook=os.path.join(self.play_folder(),
                                                                 "options.yml"),
                                  inventory=inventory)
        out, results = self.finish_playbook("locks", run, start)
        watcher.join(timeout=120)
        self.assertEqual(told, ["locked\n"])
        self.release(*holders.pop("l_timeout"))
        self.release(*holders.pop("l_timeout_ja"))

        applied = results["Bring the settings to the file"]
        status, result = applied["l_wait"]
        self.assertEqual(status, "ok", result)
        self.assertTrue(result["changed"], result)
        self.assertIn(ALPHA_PARAMETER, self.exported_store(hosts["l_wait"]["vel_store"])
                      .decode("cp932"))
        for host in ("l_timeout", "l_timeout_ja"):
            status, result = applied[host]
            self.assertEqual(status, "failed", result)
            self.assertFalse(result["changed"], result)
            self.assertEqual(result["msg"],
                             "velconfig: export of the store %s failed: another copy of "
                             "VelConfig is running (a window or a transfer of this account on "
                             "the host; it still ran after lock_timeout=1 seconds)"
                             % hosts[host]["vel_store"])
            self.assertEqual(sha256(hosts[host]["vel_store"]), before[host])

    def test_9c_simultaneous_tasks_on_one_host_change_it_once(self):
        hosts = {"l_race": self.make_host("l_race", vel_src=self.settings_file)}
        inventory = self.write_inventory("race.yml", "vel_cases", hosts)
        playbook = os.path.join(self.play_folder(), "options.yml")
        start = time.monotonic()
        runs = [self.start_playbook("race%d" % i, playbook=playbook, inventory=inventory)
                for i in range(3)]
        ends = [self.finish_playbook("race%d" % i, run, start) for i, run in enumerate(runs)]
        outcomes = [results["Bring the settings to the file"]["l_race"] for _, results in ends]
        for status, result in outcomes:
            self.assertEqual(status, "ok", result)
        self.assertEqual(sorted(result["changed"] for _, result in outcomes),
                         [False, False, True], outcomes)
        self.assertIn(ALPHA_PARAMETER, self.exported_store(hosts["l_race"]["vel_store"])
                      .decode("cp932"))

    def test_9d_without_its_support_code_a_task_says_what_is_missing(self):
        hosts = {
            "n_src": self.make_host("n_src", vel_src="files/vel-settings.xml"),
            "n_remote": self.make_host("n_remote", vel_src=self.settings_file,
                                       vel_remote_src=True),
        }
        inventory = self.write_inventory("bare.yml", "vel_cases", hosts)
        playbook = os.path.join(self.play_folder(), "options.yml")
        nowhere = os.path.join(self.top, "nowhere")
        library_alone = dict(self.env, ANSIBLE_ACTION_PLUGINS=nowhere)
        del library_alone["ANSIBLE_MODULE_UTILS"]
        no_action = dict(self.env, ANSIBLE_ACTION_PLUGINS=nowhere)
        support = "vel_settings cannot run without its support code vel_export (module_utils)"
        action = "vel_settings ran without its action plugin"
        # (run, environment, {host: (status, what the message holds)})
        for run, env, expected in [
                ("library-alone", library_alone,
                 {"n_src": ("failed", support), "n_remote": ("failed", support)}),
                ("no-action-plugin", no_action,
                 {"n_src": ("failed", action), "n_remote": ("ok", "the settings changed")})]:
            with self.subTest(run):
                out, results = self.playbook(run, playbook=playbook, env=env,
                                             inventory=inventory)
                applied = results["Bring the settings to the file"]
                for host, (status, text) in expected.items():
                    self.assertEqual(applied[host][0], status, applied[host][1])
                    self.assertIn(text, applied[host][1]["msg"])
                    self.assertNotIn("Traceback", applied[host][1]["msg"])
                    self.assertNotIn("module_stderr", applied[host][1])

    def test_9e_the_modules_examples_work_as_written(self):
        # The examples name a settings file beside the playbook, a template and a provider
        # "OPC Bridge" with log level 3: the example hosts and files are made so.
        example = dict(NEW_REG, log_level=3)
        reference = os.path.join(self.top, "example-reference.db")
        self.seed(reference, reg_text(alpha_name="OPC Bridge", **example))
        folder = os.path.join(self.top, "examples")
        for sub in ("files", "templates"):
            os.makedirs(os.path.join(folder, sub))
        document = os.path.join(folder, "files", "vel-settings.xml")
        self.velconfig_run(reference, "export", document)
        with open(document, "rb") as f:
            text = f.read().decode("cp932")
        with open(os.path.join(folder, "templates", "vel-settings.xml.j2"), "w",
                  encoding="utf-8") as f:
            f.write(text)
        hosts = {"e_old": self.make_host("e_old", seed=None),
                 "e_new": self.make_host("e_new", seed=None)}
        self.seed(hosts["e_old"]["vel_store"], reg_text(alpha_name="OPC Bridge", **OLD_REG))
        self.seed(hosts["e_new"]["vel_store"], reg_text(alpha_name="OPC Bridge", **example))
        for v in hosts.values():
            os.unlink(v["vel_store"] + ".reg")
        inventory = self.write_inventory("examples.yml", "vel_cases", hosts)
        defaults = '{store: "{{ vel_store }}", velconfig: "{{ vel_velconfig }}"}'
        playbook = ("---\n- name: The modules' examples\n  hosts: vel_cases\n"
                    "  gather_facts: false\n  environment: \"{{ vel_environment }}\"\n"
                    "  module_defaults:\n    vel.config.vel_settings: %s\n"
                    "    vel.config.vel_settings_info: %s\n  tasks:\n" % (defaults, defaults))
        for name in ("vel_settings", "vel_settings_info"):
            found = examples(os.path.join(self.ansible_dir, "library", name + ".py"))
            playbook += "".join("    " + line if line.strip() else line
                                for line in found.lstrip("\n").splitlines(True))
        path = os.path.join(folder, "examples.yml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(playbook)
        env = self.collection_env()

        def folders():
            return {h: sorted(os.listdir(os.path.dirname(v["vel_store"])))
                    for h, v in hosts.items()}

        unchanged = folders()
        hashes = {h: sha256(v["vel_store"]) for h, v in hosts.items()}
        # Check mode on the host that already has the settings: all passes, nothing is left.
        out, results = self.playbook("examples-check", "--check", "--limit", "e_new",
                                     playbook=path, env=env, inventory=inventory)
        self.assertIn("failed=0", out.split("PLAY RECAP")[1], out)
        self.assertEqual(folders(), unchanged)
        self.assertEqual(sha256(hosts["e_new"]["vel_store"]), hashes["e_new"])
        # The real run on both: e_old changes (a backup beside its store), e_new does not.
        out, results = self.playbook("examples", playbook=path, env=env, inventory=inventory)
        recap = out.split("PLAY RECAP")[1]
        self.assertNotIn("failed=1", recap, out)
        self.assertNotIn("unreachable=1", recap, out)
        first = results["Bring the settings to the fleet's file (files/vel-settings.xml beside "
                        "the playbook)"]
        self.assertTrue(first["e_old"][1]["changed"])
        self.assertFalse(first["e_new"][1]["changed"])
        self.assertEqual(os.path.dirname(first["e_old"][1]["backup_file"]),
                         os.path.dirname(hosts["e_old"]["vel_store"]))
        self.assertEqual(folders()["e_new"], unchanged["e_new"])
        for host in hosts:
            for task, by_host in results.items():
                self.assertEqual(by_host[host][0], "ok", (task, host, by_host[host][1]))

    def exported_store(self, store):
        path = os.path.join(self.top, "now.xml")  # not beside the store: the folder counts
        self.velconfig_run(store, "export", path)
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        return data


if __name__ == "__main__":
    if shutil.which("ansible-playbook") is None:
        print("ansible-playbook is not installed (scripts/install-deps installs ansible-core)")
        sys.exit(77)
    unittest.main(verbosity=2)
