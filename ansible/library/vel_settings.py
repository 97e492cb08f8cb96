#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vel_settings
short_description: Bring a VEL engine host's settings to a VelConfig settings file
description:
  - Applies a settings file (as C(velconfig export) writes it) to the host's settings store
    with C(velconfig import), as one transaction.
  - Reports C(changed) only when the host's settings really changed (the store is exported
    before and after the import and the two documents are compared).
  - In check mode the file is imported into a copy of the store, so the host is not changed
    and the result still tells whether the import would change it.
  - With C(--diff) the two exports are shown as text, one line of the document per line.
  - Providers in the file that the host does not have are skipped, as C(velconfig import)
    skips them, and are listed in RV(skipped_providers) with a warning.
options:
  src:
    description:
      - The settings file on the managed host; usually put there by a C(copy) task before
        this one.
    type: path
    required: true
  store:
    description:
      - The settings store file. Default the host's own (C(VELCONFIG_STORE) in the task's
        environment, else C(/var/lib/vel/registry.db)).
    type: path
  velconfig:
    description:
      - The velconfig program. Default the one found on C(PATH).
    type: path
notes:
  - In check mode a C(copy) task copies nothing, so a file put in place by one is not there
    yet (or is an old one); stage the file with C(check_mode=false), as C(ansible/fleet.yml)
    does, to compare with the file itself.
  - Writing the default store needs root (C(become=true)).
  - velconfig runs once per user at a time (a lock in C(XDG_RUNTIME_DIR)); a task fails with
    velconfig's reason when another copy is running for the same user.
seealso:
  - module: vel_settings_info
author:
  - VelConfig developers
"""

EXAMPLES = r"""
- name: Stage the fleet's settings file
  ansible.builtin.copy:
    src: files/vel-settings.xml
    dest: /var/lib/vel/fleet-settings.xml
    mode: "0600"

- name: Bring the settings to the file
  vel_settings:
    src: /var/lib/vel/fleet-settings.xml
  register: vel
"""

RETURN = r"""
skipped_providers:
  description: The file's providers the host does not have (ProgID and name), in file order.
  returned: success
  type: list
  elements: dict
  sample: [{"m_strProgID": "Demo.Historian", "m_strProvider": "Historian Link"}]
store:
  description: The store file the settings were compared in.
  returned: always
  type: str
  sample: /var/lib/vel/registry.db
messages:
  description: The messages velconfig wrote while it ran (for example providers it found invalid).
  returned: success
  type: list
  elements: str
msg:
  description: What happened, or velconfig's own reason line when the import failed.
  returned: always
  type: str
"""

import os
import shutil
import sqlite3

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.six.moves.urllib.parse import quote

# From the collection vel.config when the module runs as part of it, else from module_utils
# beside the library folder.
try:
    from ansible_collections.vel.config.plugins.module_utils.vel_export import (
        PROGID, PROVIDER, VelDocumentError, decode_document, export, find_velconfig, messages,
        missing_providers, parse_settings, read_settings_file, reason, run_velconfig,
        store_path)
except ImportError:
    from ansible.module_utils.vel_export import (
        PROGID, PROVIDER, VelDocumentError, decode_document, export, find_velconfig, messages,
        missing_providers, parse_settings, read_settings_file, reason, run_velconfig,
        store_path)


def copy_store(module, store, dest):
    """A consistent copy of STORE at DEST: its bytes as they are while a read lock keeps
    writers out, so that a writer at the same time cannot leave a torn copy. Byte for byte,
    since the store's pages carry checksums that a copy through SQLite's backup would not
    keep."""
    try:
        source = sqlite3.connect("file:%s?mode=ro" % quote(store), uri=True, isolation_level=None)
        try:
            source.execute("BEGIN")
            source.execute("SELECT count(*) FROM sqlite_master").fetchone()
            try:
                shutil.copyfile(store, dest)
            except OSError as e:
                raise sqlite3.Error(str(e))
            source.execute("COMMIT")
        finally:
            source.close()
    except sqlite3.Error as e:
        module.fail_json(msg="the store %s could not be copied for check mode: %s" % (store, e),
                         store=store, changed=False)


def list_missing(src, before):
    """The file's providers the host does not have, or None when the file could not be read
    here (velconfig's import then judges it)."""
    try:
        data = read_settings_file(src)
        if data is None:
            return None
        return missing_providers(parse_settings(data), parse_settings(before))
    except (IOError, OSError, VelDocumentError):
        return None


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type="path", required=True),
            store=dict(type="path"),
            velconfig=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    velconfig = find_velconfig(module)
    src = os.path.abspath(module.params["src"])
    store = store_path(module)
    folder = module.tmpdir

    before = export(module, velconfig, store, folder, "before.xml")
    skipped = list_missing(src, before)

    target = store
    if module.check_mode:
        target = os.path.join(folder, "check-copy.db")
        copy_store(module, store, target)
        # As velconfig decides it: the rollback journal goes beside the store.
        if not (os.access(store, os.W_OK) and os.access(os.path.dirname(store), os.W_OK)):
            module.warn("The store %s is not writable for this account: a run that is not in "
                        "check mode would fail." % store)

    rc, err = run_velconfig(module, velconfig, target, "import", src)
    if rc != 0:
        # velconfig writes an import in one transaction; make sure a failure left the host as
        # it was, and say so if it did not.
        changed = False
        if not module.check_mode:
            rc_after, _ = run_velconfig(module, velconfig, store, "export",
                                        os.path.join(folder, "after-failure.xml"))
            if rc_after == 0:
                with open(os.path.join(folder, "after-failure.xml"), "rb") as f:
                    changed = f.read() != before
        msg = reason(err) or "velconfig import failed with code %d" % rc
        if changed:
            msg += " (the store's settings changed all the same)"
        module.fail_json(msg=msg, rc=rc, stderr=err, store=store, changed=changed)

    after = export(module, velconfig, target, folder, "after.xml", changed=not module.check_mode)
    changed = after != before

    if skipped is None:
        module.warn("The providers of %s could not be listed: a provider the host does not "
                    "have may have been skipped without a report." % src)
    else:
        for p in skipped:
            module.warn("The file's provider \"%s\" (%s) is not installed on this host: the "
                        "import skips it." % (p[PROVIDER], p[PROGID]))

    result = dict(changed=changed, store=store, skipped_providers=skipped or [],
                  messages=messages(err))
    if module.check_mode:
        result["msg"] = ("the settings would change" if changed
                         else "the settings are as in the file")
    else:
        result["msg"] = "the settings changed" if changed else "the settings were as in the file"
    if module._diff:
        result["diff"] = dict(before=decode_document(before), after=decode_document(after),
                              before_header="%s (before)" % store,
                              after_header="%s (after%s)" %
                              (store, ", check mode" if module.check_mode else ""))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
