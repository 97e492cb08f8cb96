# -*- coding: utf-8 -*-
# Reading VelConfig settings documents and running `velconfig export` for the vel_settings
# modules. The parsing part needs nothing of Ansible, so it is tested on its own.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import errno
import fcntl
import json
import os
import pwd
import re
import time
import xml.parsers.expat

# The settings files are Shift_JIS as Windows writes it (code page 932); velconfig reads them
# in that code page unless the declaration says UTF-8 (an editor saved the file so), and so do
# we.
ENCODING = "cp932"

ENGINE_TYPE = "clsVelEngine"
PROVIDER_TYPE = "clsVelProvider"
COLLECTION_TYPE = "Collection"
COLLECTION_PROPERTY = "m_mapItem"
PROGID = "m_strProgID"
PROVIDER = "m_strProvider"
DEFAULT_STORE = "/var/lib/vel/registry.db"
# What a headless velconfig says when another copy of it runs for the same user.
LOCKED_OUT = "another copy of VelConfig is running"
# velconfig import reads no larger file.
MAX_FILE_BYTES = 64 * 1024 * 1024
# What the modules' imports are recorded as in the store's history: "velconfig import (NAME)".
CALLER = "vel.config.vel_settings"
# The line an import that wrote says when asked to (VELCONFIG_REPORT_REVISION=1).
_RECORDED = re.compile(r"velconfig: note: recorded as revision ([0-9]+)\Z")

_INTEGER = re.compile(r"-?[0-9]+\Z")
_UTF8_DECLARED = re.compile(
    br"""<\?xml[ \t\r\n]+version[ \t\r\n]*=[ \t\r\n]*(?:"[^"]*"|'[^']*')[ \t\r\n]+"""
    br"""encoding[ \t\r\n]*=[ \t\r\n]*(["'])utf-8\1""", re.IGNORECASE)


class VelDocumentError(Exception):
    """A settings document that cannot be read, with the reason."""


def decode_document(data):
    """The document's text, decoded from Shift_JIS, with LF line ends."""
    return data.decode(ENCODING, errors="replace").replace("\r\n", "\n")


class _Element(object):
    __slots__ = ("name", "attrs", "text", "children")

    def __init__(self, name, attrs):
        self.name = name
        self.attrs = attrs
        self.text = []
        self.children = []


def _refuse_doctype(*args):
    # velconfig's documents never carry one; entity declarations are how XML bombs start.
    raise VelDocumentError("the document has a document type declaration")


def _file_text(data):
    """A settings file's text, decoded as velconfig import decodes it."""
    if _UTF8_DECLARED.match(data[3:] if data.startswith(b"\xef\xbb\xbf") else data):
        return data.decode("utf-8-sig", errors="replace")
    return data.decode(ENCODING, errors="replace")


def _read_tree(data):
    text = _file_text(data)
    parser = xml.parsers.expat.ParserCreate()
    parser.SetParamEntityParsing(xml.parsers.expat.XML_PARAM_ENTITY_PARSING_NEVER)
    parser.StartDoctypeDeclHandler = _refuse_doctype
    parser.EntityDeclHandler = _refuse_doctype
    root = []
    stack = []

    def start(name, attrs):
        element = _Element(name, attrs)
        if stack:
            stack[-1].children.append(element)
        else:
            root.append(element)
        stack.append(element)

    def end(name):
        stack.pop()

    def characters(chunk):
        if stack:
            stack[-1].text.append(chunk)

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = characters
    try:
        # A str is parsed as UTF-8 whatever its declaration names: the bytes were decoded above.
        parser.Parse(text, True)
    except xml.parsers.expat.ExpatError as e:
        raise VelDocumentError("the document is not well-formed XML (%s)" % e)
    if not root:
        raise VelDocumentError("the document is empty")
    return root[0]


def _is_object(element):
    return element.attrs.get("Object") == "True"


def _value(element):
    if element.children:
        raise VelDocumentError("the value element <%s> holds elements" % element.name)
    text = "".join(element.text)
    if element.attrs.get("VT") == "8":
        return text
    if text in ("True", "False"):
        return text == "True"
    if _INTEGER.match(text):
        return int(text)
    return text


def _values(element):
    values = {}
    for child in element.children:
        if not _is_object(child):
            values[child.name] = _value(child)
    return values


def read_settings_file(path):
    """The bytes of the settings file at PATH, or None when it is larger than velconfig import
    reads (the import then fails and says so). Reads no more than that, also from a file without
    end such as /dev/zero."""
    with open(path, "rb") as f:
        data = f.read(MAX_FILE_BYTES + 1)
    return data if len(data) <= MAX_FILE_BYTES else None


def parse_settings(data):
    """The settings of a document's bytes: {"engine": {name: value}, "providers": [{...}]}.

    Values keep the document's element names; strings (VT="8") stay strings, "True" and
    "False" become booleans, decimal numbers integers. Raises VelDocumentError."""
    root = _read_tree(data)
    if root.name != ENGINE_TYPE or not _is_object(root):
        raise VelDocumentError(
            "the root element <%s> is not the engine object of a VelConfig settings document"
            % root.name)
    providers = []
    for child in root.children:
        if (_is_object(child) and child.name == COLLECTION_TYPE
                and child.attrs.get("Property") == COLLECTION_PROPERTY):
            for item in child.children:
                if not _is_object(item) or item.name != PROVIDER_TYPE:
                    raise VelDocumentError(
                        "the provider collection holds <%s>" % item.name)
                providers.append(_values(item))
    return {"engine": _values(root), "providers": providers}


def provider_keys(settings):
    """The (ProgID, provider name) pairs an import matches installed providers by."""
    return [(p.get(PROGID, ""), p.get(PROVIDER, "")) for p in settings["providers"]]


def missing_providers(file_settings, host_settings):
    """The file's providers the host does not have, in file order, each once.

    An import matches both names exactly (case counts) and skips the rest."""
    installed = set(provider_keys(host_settings))
    missing = []
    for key in provider_keys(file_settings):
        if key not in installed and key not in missing:
            missing.append(key)
    return [{PROGID: progid, PROVIDER: name} for progid, name in missing]


def reason(stderr):
    """velconfig's own reason line from its standard error, else all of it."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    for line in reversed(lines):
        if line.startswith("velconfig: "):
            return line
    return " ".join(lines)


def messages(stderr):
    """The program's messages ("VelConfig: ...") a headless run wrote, each once."""
    seen = []
    for line in stderr.splitlines():
        line = line.strip()
        if line.startswith("VelConfig: ") and line not in seen:
            seen.append(line)
    return seen


def recorded_revision(stderr):
    """The revision of the store's history an import said it made, or None (it changed
    nothing, or it is a velconfig that does not say)."""
    for line in stderr.splitlines():
        match = _RECORDED.match(line.strip())
        if match:
            return int(match.group(1))
    return None


def import_environment(comment=None):
    """What an import is run with so that the store's history names the module and velconfig
    names the revision it made; COMMENT is the revision's comment (None: the environment's)."""
    environ = {"VELCONFIG_CALLER": CALLER, "VELCONFIG_REPORT_REVISION": "1"}
    if comment is not None:
        environ["VELCONFIG_COMMENT"] = comment
    return environ


def run_velconfig(module, velconfig, store, command, path, deadline=None, environ_update=None):
    """Runs `velconfig COMMAND PATH` on STORE (None: the host's default), with ENVIRON_UPDATE
    added to its environment; (rc, stderr).

    While another copy of velconfig runs for this user (its lock), runs it again until the
    time.monotonic() DEADLINE; None: once."""
    # velconfig rebuilds its command line from the arguments and splits it again; a double
    # quote in a path would reach it as another path or as an interactive run.
    if '"' in path:
        module.fail_json(msg="velconfig cannot be given the path %s: it holds a double quote"
                         % path, store=store, changed=False)
    # velconfig speaks the host's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as Qt reads
    # them); the lines read here are its English ones. run_command passes the module's own
    # environment on and cannot unset a variable, so LANGUAGE, which Qt reads even under C,
    # leaves that environment.
    os.environ.pop("LANGUAGE", None)
    environ = dict(environ_update or {}, LC_ALL="C.UTF-8")
    if store:
        environ["VELCONFIG_STORE"] = store
    delay = 0.05
    while True:
        rc, out, err = module.run_command([velconfig, command, path], environ_update=environ)
        if rc == 0 or deadline is None or not locked_out(err):
            return rc, err
        left = deadline - time.monotonic()
        if left <= 0:
            return rc, err
        time.sleep(min(delay, left))
        delay = min(delay * 2, 0.5)


def locked_out(stderr):
    """Whether velconfig ended because another copy of it runs for the same user."""
    return reason(stderr).endswith(": " + LOCKED_OUT)


def deadline_after(seconds):
    return time.monotonic() + max(0, seconds)


def failure_message(err, rc, command, path, shown, store, lock_timeout=None, renames=()):
    """velconfig's reason for a failed COMMAND of PATH, told with the names the user gave:
    SHOWN for the file (None for an export into the task's own folder) and STORE; RENAMES
    (real, shown) pairs replace the task's own copies of files in the reason."""
    line = reason(err)
    prefix = "velconfig: %s %s failed: " % ("import from" if command == "import" else "export to",
                                            path)
    why = line[len(prefix):] if line.startswith(prefix) else line
    if not why:
        why = "velconfig %s ended with code %d" % (command, rc)
    for real, name in renames:
        why = why.replace(real, name)
    suffix = " (store %s)" % store
    if why.endswith(suffix):
        why = why[: -len(suffix)]
    if lock_timeout is not None and locked_out(err):
        why += (" (a window or a transfer of this account on the host; it still ran after "
                "lock_timeout=%s seconds)" % lock_timeout)
    if command == "import":
        return "velconfig: import from %s into the store %s failed: %s" % (shown, store, why)
    return "velconfig: export of the store %s failed: %s" % (store, why)


def export(module, velconfig, store, folder, name, changed=False, deadline=None,
           lock_timeout=None, target=None, msg_prefix=""):
    """The bytes of the export of TARGET (default STORE), written into FOLDER/NAME; fails the
    task if it fails (CHANGED: what the task changed before that, MSG_PREFIX: what it wrote)."""
    path = os.path.join(folder, name)
    target = target or store
    rc, err = run_velconfig(module, velconfig, target, "export", path, deadline)
    if rc != 0:
        renames = ((target, store),) if target != store else ()
        module.fail_json(msg=msg_prefix + failure_message(err, rc, "export", path, None, store,
                                                          lock_timeout, renames),
                         rc=rc, stderr=err, store=store, changed=changed)
    with open(path, "rb") as f:
        return f.read()


def store_path(module):
    """The store file the task works on: its option, else the one velconfig would use."""
    return os.path.abspath(
        module.params["store"] or os.environ.get("VELCONFIG_STORE") or DEFAULT_STORE)


def find_velconfig(module):
    path = module.params.get("velconfig")
    if path:
        if not os.access(path, os.X_OK):
            module.fail_json(msg="velconfig program %s does not exist or cannot be run" % path)
        return path
    return module.get_bin_path("velconfig", required=True)


def lock_store(module, store, deadline, lock_timeout):
    """Holds every other vel_settings task on STORE off until this process ends, waiting for
    one that runs until DEADLINE, so that one task's export before, import and export after
    are one sequence. The lock is on the store's folder (an flock, which needs no right to
    write and leaves no file behind); where there is no such folder or lock, velconfig
    decides alone."""
    try:
        fd = os.open(os.path.dirname(store) or ".", os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return None
    delay = 0.05
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except OSError as e:
            if e.errno not in (errno.EAGAIN, errno.EACCES):
                os.close(fd)
                return None
        left = deadline - time.monotonic()
        if left <= 0:
            os.close(fd)
            module.fail_json(msg="another vel_settings task is applying settings to the store %s "
                             "and did not end within lock_timeout=%s seconds" %
                             (store, lock_timeout), store=store, changed=False)
        time.sleep(min(delay, left))
        delay = min(delay * 2, 0.5)


def _account():
    try:
        return pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return "uid %d" % os.geteuid()


# FS_IOC_GETFLAGS and FS_IMMUTABLE_FL of <linux/fs.h>.
_FS_IOC_GETFLAGS = 0x80086601
_FS_IMMUTABLE_FL = 0x10


def _immutable(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        flags = fcntl.ioctl(fd, _FS_IOC_GETFLAGS, b"\0" * 8)
        return bool(int.from_bytes(flags[:4], "little") & _FS_IMMUTABLE_FL)
    except OSError:
        return False
    finally:
        os.close(fd)


def write_obstacle(store):
    """Why an import by this account could not write STORE, or None when nothing stands in its
    way. velconfig writes the store and its rollback journal beside it, so the folder counts."""
    folder = os.path.dirname(store) or "."
    try:
        if os.statvfs(folder).f_flag & os.ST_RDONLY:
            return "the file system that holds %s is mounted read-only" % folder
    except OSError as e:
        return "its folder %s cannot be reached: %s" % (folder, e.strerror)
    for path, what in ((store, "the store"), (folder, "its folder")):
        if not os.path.exists(path) or os.access(path, os.W_OK):
            continue
        if _immutable(path):
            return "%s %s is immutable (chattr +i)" % (what, path)
        st = os.stat(path)
        try:
            owner = pwd.getpwuid(st.st_uid).pw_name
        except KeyError:
            owner = "uid %d" % st.st_uid
        return ("%s %s (owner %s, mode %04o) is not writable for the account %s this task runs "
                "as" % (what, path, owner, st.st_mode & 0o7777, _account()))
    return None


def encode_content(text):
    """The bytes a settings document given as text is written as: UTF-8 when its declaration
    says so, else Shift_JIS, as velconfig import reads it. Raises VelDocumentError."""
    data = text.encode("utf-8")
    if _UTF8_DECLARED.match(data[3:] if data.startswith(b"\xef\xbb\xbf") else data):
        return data
    try:
        return text.encode(ENCODING)
    except UnicodeEncodeError as e:
        raise VelDocumentError(
            "the content holds %r, which Shift_JIS cannot represent (declare "
            "encoding=\"UTF-8\" in its XML declaration to give such text)" % text[e.start:e.end])


def _shown(value):
    return json.dumps(value, ensure_ascii=False)


def changed_values(before, after):
    """The values that differ between two settings (as parse_settings returns them), as short
    lines: the engine's first, then each provider's, in document order."""
    lines = []

    def compare(where, old, new):
        for name in list(old) + [n for n in new if n not in old]:
            if name not in new:
                lines.append("%s%s: %s -> (none)" % (where, name, _shown(old[name])))
            elif name not in old:
                lines.append("%s%s: (none) -> %s" % (where, name, _shown(new[name])))
            elif old[name] != new[name]:
                lines.append("%s%s: %s -> %s" % (where, name, _shown(old[name]),
                                                 _shown(new[name])))

    compare("", before["engine"], after["engine"])
    old_providers = dict(zip(provider_keys(before), before["providers"]))
    for key, provider in zip(provider_keys(after), after["providers"]):
        compare("provider \"%s\" (%s) " % (key[1], key[0]), old_providers.get(key, {}), provider)
    return lines


def backup_path(store):
    """A name for a backup of STORE's settings beside it that no file has yet."""
    stamp = time.strftime("%Y-%m-%d@%H:%M:%S")
    path = "%s.%s.xml" % (store, stamp)
    n = 1
    while os.path.lexists(path):
        path = "%s.%s.%d.xml" % (store, stamp, n)
        n += 1
    return path


def write_backup(store, data):
    """Writes DATA as a new file beside STORE (never over another), readable by this account
    only (settings may hold connection parameters); its path. Raises OSError."""
    while True:
        path = backup_path(store)
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            break
        except OSError as e:
            if e.errno != errno.EEXIST:
                raise
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
    except OSError:
        os.unlink(path)
        raise
    return path
