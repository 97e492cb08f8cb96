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
    before and after the import and the two documents are compared); I(changes) lists the
    values that changed.
  - In check mode the file is imported into a copy of the store, so the host is not changed
    and the result still tells whether the import would change it.
  - With C(--diff) the two exports are shown as text, one line of the document per line.
  - Providers in the file that the host does not have are skipped, as C(velconfig import)
    skips them; I(missing_providers) says whether that warns, fails the task or passes.
  - The export before, the import and the export after are one sequence on the host; another
    vel_settings task on the same store, or another copy of velconfig of the same account,
    is waited for up to I(lock_timeout) seconds.
options:
  src:
    description:
      - The settings file. It is looked for on the controller, as M(ansible.builtin.copy)
        looks for its C(src) (in C(files/) of the role or beside the playbook), and sent to
        the host for the task; with C(remote_src=true) it is a file on the managed host.
      - One of I(src) and I(content) is required.
    type: path
  remote_src:
    description:
      - Whether I(src) names a file on the managed host rather than on the controller.
    type: bool
    default: false
  content:
    description:
      - The settings document itself, for example from a template lookup, instead of I(src).
      - It is written for the import in Shift_JIS, as velconfig reads such a file, unless
        its XML declaration names C(encoding="UTF-8"); text that Shift_JIS cannot represent
        needs that declaration.
    type: str
  store:
    description:
      - The settings store file. Default the host's own (C(VELCONFIG_STORE) in the task's
        environment, else C(/var/lib/vel/registry.db)).
    type: path
  velconfig:
    description:
      - The velconfig program. Default the one found on C(PATH).
    type: path
  lock_timeout:
    description:
      - How many seconds to wait, each time, for another vel_settings task on the same store or
        another copy of velconfig of the same account (a window, a cron export) to end
        before the task fails. C(0) waits not at all.
      - Once the import has been written, the export after it waits as long again, so that
        a task that changed the store does not fail for that.
    type: int
    default: 30
  comment:
    description:
      - The comment of the revision the import records in the store's history (given to
        velconfig as C(VELCONFIG_COMMENT)).
      - The revision names the program C(velconfig import (vel.config.vel_settings)) and the
        task's account as the user (C(velreg log) lists them).
    type: str
  backup:
    description:
      - Before a change, export the store's settings into a file beside the store, named
        after it with a timestamp (C(registry.db.2027-01-04@16:12:35.xml)), readable by the
        task's account only; I(backup_file) is its path. The file can be applied with this
        module to go back. No file is left when nothing changed, nor in check mode.
    type: bool
    default: false
  missing_providers:
    description:
      - What to do about providers in the file that the host does not have (matched by
        ProgID and provider name, as the import matches them); the import skips them.
      - C(warn) imports the rest and warns for each, C(fail) fails the task before anything
        is written, C(ignore) imports the rest silently. I(skipped_providers) lists them
        in every case.
    type: str
    choices: [warn, fail, ignore]
    default: warn
attributes:
  action:
    description: Has an action plugin that sends I(src) from the controller.
    support: full
  check_mode:
    description: Can run in check mode and predicts whether the task would change the host.
    support: full
  diff_mode:
    description: Shows the settings before and after as text in diff mode.
    support: full
  platform:
    description: The hosts it runs on.
    platforms: posix
notes:
  - Writing the default store needs root (C(become=true)).
  - velconfig runs once per account at a time (a lock in C(XDG_RUNTIME_DIR)); the task waits
    for another copy up to I(lock_timeout). A window left open by the same account keeps
    every task waiting that long and then failing.
  - Writers that are not vel_settings tasks (C(velreg), a window's Save) are not held off
    between the export before and the import; the store's own transactions keep each write
    whole.
seealso:
  - module: vel.config.vel_settings_info
author:
  - VelConfig developers
"""

EXAMPLES = r"""
- name: Bring the settings to the fleet's file (files/vel-settings.xml beside the playbook)
  vel.config.vel_settings:
    src: files/vel-settings.xml
    backup: true
  register: vel

- name: Show what changed
  ansible.builtin.debug:
    var: vel.changes

- name: Bring the settings to a template's document, failing where a provider is missing
  vel.config.vel_settings:
    content: "{{ lookup('ansible.builtin.template', 'vel-settings.xml.j2') }}"
    missing_providers: fail
    lock_timeout: 120
"""

RETURN = r"""
changes:
  description:
    - The values that changed (or would change, in check mode), one line each, the engine's
      first, then each provider's.
  returned: success, and a failure after which the store's settings had changed
  type: list
  elements: str
  sample: ["m_lPriority: 1 -> 3", "provider \"Alpha\" (Test.Alpha) m_bEnabled: false -> true"]
backup_file:
  description: The export of the settings before the change, beside the store.
  returned: changed and C(backup=true)
  type: str
  sample: /var/lib/vel/registry.db.2027-01-04@16:12:35.xml
skipped_providers:
  description: The file's providers the host does not have (ProgID and name), in file order.
  returned: success, and failure for C(missing_providers=fail)
  type: list
  elements: dict
  sample: [{"m_strProgID": "Demo.Historian", "m_strProvider": "Historian Link"}]
revision:
  description:
    - The revision of the store's history the import made (C(velreg show REVISION) lists its
      changes), as velconfig names it from its own write, so never another writer's; null when
      nothing was written, in check mode, and with a velconfig too old to name it.
  returned: success
  type: int
  sample: 42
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
  sample: ["VelConfig: The PMXFile of the key 'Beta' was not found. This Provider is invalid."]
msg:
  description: What happened, or why the task failed (naming the store and the settings file).
  returned: always
  type: str
  sample: the settings changed
"""

import os
import shutil
import sqlite3
import traceback

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.six.moves.urllib.parse import quote

# From the collection vel.config when the module runs as part of it, else from module_utils
# beside the library folder; without either the task says so instead of a traceback.
VEL_EXPORT_MISSING = None
try:
    from ansible_collections.vel.config.plugins.module_utils.vel_export import (
        PROGID, PROVIDER, VelDocumentError, changed_values, decode_document, deadline_after,
        encode_content, export, failure_message, find_velconfig, import_environment,
        lock_store, locked_out, messages, missing_providers, parse_settings,
        read_settings_file, recorded_revision, run_velconfig, store_path, write_backup,
        write_obstacle)
except ImportError:
    try:
        from ansible.module_utils.vel_export import (
            PROGID, PROVIDER, VelDocumentError, changed_values, decode_document,
            deadline_after, encode_content, export, failure_message, find_velconfig,
            import_environment, lock_store, locked_out, messages, missing_providers,
            parse_settings, read_settings_file, recorded_revision, run_velconfig, store_path,
            write_backup, write_obstacle)
    except ImportError:
        VEL_EXPORT_MISSING = traceback.format_exc()

# What the action plugin adds: the src the user wrote, for messages.
SHOWN_SRC = "_vel_shown_src"
CONTENT_NAME = "the task's content"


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


def read_file_settings(path):
    """The settings of the file at PATH, or the reason they cannot be read here (velconfig's
    import then judges the file)."""
    try:
        data = read_settings_file(path)
        if data is None:
            return None, "it is larger than velconfig reads"
        return parse_settings(data), None
    except (IOError, OSError) as e:
        return None, e.strerror or str(e)
    except VelDocumentError as e:
        return None, str(e)


def settings_source(module, folder):
    """(the path velconfig imports, the name the user gave it)."""
    params = module.params
    if params["content"] is not None:
        try:
            data = encode_content(params["content"])
        except VelDocumentError as e:
            module.fail_json(msg="%s cannot be imported: %s" % (CONTENT_NAME, e), changed=False)
        path = os.path.join(folder, "content.xml")
        with open(path, "wb") as f:
            f.write(data)
        return path, CONTENT_NAME
    shown = params[SHOWN_SRC]
    if shown is not None:
        return params["src"], shown
    if not params["remote_src"]:
        module.fail_json(
            msg="src=%s names a file on the controller, but vel_settings ran without its "
                "action plugin, which sends it: use the collection vel.config, or put the "
                "folder action_plugins beside the playbook (or in ANSIBLE_ACTION_PLUGINS); "
                "for a file on the managed host set remote_src=true" % params["src"],
            changed=False)
    return os.path.abspath(params["src"]), params["src"]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type="path"),
            remote_src=dict(type="bool", default=False),
            content=dict(type="str"),
            store=dict(type="path"),
            velconfig=dict(type="path"),
            lock_timeout=dict(type="int", default=30),
            backup=dict(type="bool", default=False),
            comment=dict(type="str"),
            missing_providers=dict(type="str", choices=["warn", "fail", "ignore"],
                                   default="warn"),
            **{SHOWN_SRC: dict(type="str")}
        ),
        mutually_exclusive=[("src", "content")],
        required_one_of=[("src", "content")],
        supports_check_mode=True,
    )
    if VEL_EXPORT_MISSING:
        module.fail_json(msg="vel_settings cannot run without its support code vel_export "
                         "(module_utils): use the collection vel.config, or give "
                         "ANSIBLE_MODULE_UTILS the folder module_utils beside the folder "
                         "library that holds vel_settings",
                         exception=VEL_EXPORT_MISSING, changed=False)
    velconfig = find_velconfig(module)
    store = store_path(module)
    folder = module.tmpdir
    lock_timeout = module.params["lock_timeout"]
    src, shown = settings_source(module, folder)
    policy = module.params["missing_providers"]

    def waited():
        return deadline_after(lock_timeout)

    target = store
    if module.check_mode:
        # Before and after from one copy: a writer at the same time cannot come between. The
        # copy of a missing store is a missing store.
        target = os.path.join(folder, "check-copy.db")
        if os.path.exists(store):
            copy_store(module, store, target)
        obstacle = write_obstacle(store)
        if obstacle:
            module.warn("A run that is not in check mode would fail to write the store %s: %s."
                        % (store, obstacle))
    else:
        lock_store(module, store, waited(), lock_timeout)

    renames = ((target, store),) if target != store else ()
    before = export(module, velconfig, store, folder, "before.xml", deadline=waited(),
                    lock_timeout=lock_timeout, target=target)

    file_settings, unreadable = read_file_settings(src)
    skipped = None
    if file_settings is not None:
        try:
            skipped = missing_providers(file_settings, parse_settings(before))
        except VelDocumentError as e:
            unreadable = "the store's export could not be read: %s" % e
    if policy == "fail":
        if skipped is None:
            module.fail_json(msg="the providers of %s could not be listed (%s), so "
                             "missing_providers=fail cannot be kept; nothing was written"
                             % (shown, unreadable), store=store, changed=False)
        if skipped:
            module.fail_json(
                msg="the host does not have the provider%s %s of %s (missing_providers=fail); "
                    "nothing was written to the store %s" % (
                        "s" if len(skipped) > 1 else "",
                        ", ".join('"%s" (%s)' % (p[PROVIDER], p[PROGID]) for p in skipped),
                        shown, store),
                skipped_providers=skipped, store=store, changed=False)

    backup_file = None
    if module.params["backup"] and not module.check_mode:
        try:
            backup_file = write_backup(store, before)
        except (IOError, OSError) as e:
            module.fail_json(msg="the backup of the store %s could not be written beside it: "
                             "%s; nothing was written to the store" % (store, e.strerror or e),
                             store=store, changed=False)

    def drop_backup():
        if backup_file:
            try:
                os.unlink(backup_file)
            except OSError:
                pass

    rc, err = run_velconfig(module, velconfig, target, "import", src, waited(),
                            import_environment(module.params["comment"]))
    if rc != 0:
        msg = failure_message(err, rc, "import", src, shown, store, lock_timeout, renames)
        # velconfig writes an import in one transaction; make sure a failure left the host as
        # it was, and say so if it did not.
        changed = False
        if not module.check_mode and "could not be saved to the store" in msg:
            # velconfig says the store needs administrator rights; say what stands in the way.
            obstacle = write_obstacle(store)
            if obstacle:
                msg += " (on this host %s)" % obstacle
        # An import that met another copy's lock never ran.
        if not module.check_mode and not locked_out(err):
            rc_after, _ = run_velconfig(module, velconfig, store, "export",
                                        os.path.join(folder, "after-failure.xml"), waited())
            if rc_after == 0:
                with open(os.path.join(folder, "after-failure.xml"), "rb") as f:
                    now = f.read()
                changed = now != before
            else:
                msg += "; the store could not be exported again to see whether it changed"
        result = dict(msg=msg, rc=rc, stderr=err, store=store, changed=changed)
        if changed:
            try:
                result["changes"] = changed_values(parse_settings(before), parse_settings(now))
            except VelDocumentError:
                pass
            result["msg"] += " (the store's settings changed all the same"
            if backup_file:
                result["msg"] += "; the settings before are in %s" % backup_file
                result["backup_file"] = backup_file
            result["msg"] += ")"
        else:
            drop_backup()
        module.fail_json(**result)

    # The import is written: the export after it must not give up sooner than one before it,
    # and a failure of it must say what was written.
    wrote = ""
    if not module.check_mode:
        wrote = "the settings of %s were imported into the store %s%s, but then " % (
            shown, store, " (the settings before are in %s)" % backup_file if backup_file
            else "")
    after = export(module, velconfig, store, folder, "after.xml", changed=not module.check_mode,
                   deadline=waited(), lock_timeout=lock_timeout, target=target,
                   msg_prefix=wrote)
    changed = after != before
    if not changed:
        drop_backup()
        backup_file = None

    if policy == "warn":
        if skipped is None:
            module.warn("The providers of %s could not be listed (%s): a provider the host "
                        "does not have may have been skipped without a report."
                        % (shown, unreadable))
        else:
            for p in skipped:
                module.warn("The file's provider \"%s\" (%s) is not installed on this host: "
                            "the import skips it." % (p[PROVIDER], p[PROGID]))

    try:
        changes = changed_values(parse_settings(before), parse_settings(after)) if changed else []
    except VelDocumentError:
        changes = ["the exports could not be compared value by value"]
    # velconfig names the revision its own write made: another writer's in between cannot be
    # taken for it. The copy's in check mode is no revision of the host's.
    result = dict(changed=changed, store=store, skipped_providers=skipped or [],
                  messages=messages(err), changes=changes,
                  revision=None if module.check_mode else recorded_revision(err))
    if backup_file:
        result["backup_file"] = backup_file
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
