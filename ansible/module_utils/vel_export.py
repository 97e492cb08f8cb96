# -*- coding: utf-8 -*-
# Reading VelConfig settings documents and running `velconfig export` for the vel_settings
# modules. The parsing part needs nothing of Ansible, so it is tested on its own.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re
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
# velconfig import reads no larger file.
MAX_FILE_BYTES = 64 * 1024 * 1024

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


def run_velconfig(module, velconfig, store, command, path):
    """Runs `velconfig COMMAND PATH` on STORE (None: the host's default); (rc, stderr)."""
    # velconfig rebuilds its command line from the arguments and splits it again; a double
    # quote in a path would reach it as another path or as an interactive run.
    if '"' in path:
        module.fail_json(msg="velconfig cannot be given the path %s: it holds a double quote"
                         % path, store=store, changed=False)
    environ = {"VELCONFIG_STORE": store} if store else {}
    rc, out, err = module.run_command([velconfig, command, path], environ_update=environ)
    return rc, err


def export(module, velconfig, store, folder, name, changed=False):
    """The bytes of STORE's export, written into FOLDER/NAME; fails the task if it fails
    (CHANGED: what the task changed before that)."""
    path = os.path.join(folder, name)
    rc, err = run_velconfig(module, velconfig, store, "export", path)
    if rc != 0:
        module.fail_json(msg=reason(err) or "velconfig export failed with code %d" % rc,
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
