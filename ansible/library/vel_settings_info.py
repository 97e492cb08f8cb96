#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vel_settings_info
short_description: Read a VEL engine host's settings
description:
  - Exports the host's settings store with C(velconfig export) and returns the document as
    text and as a structure of engine options and providers with their options, so that a
    playbook can assert on them. Changes nothing.
options:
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
      - How many seconds to wait for another copy of velconfig of the same account (a window,
        a cron export, a vel_settings task) to end before the task fails. C(0) waits not at
        all.
    type: int
    default: 30
attributes:
  check_mode:
    description: Changes nothing, so it runs in check mode as it does otherwise.
    support: full
  diff_mode:
    description: Changes nothing, so there is nothing to show.
    support: none
  platform:
    description: The hosts it runs on.
    platforms: posix
seealso:
  - module: vel.config.vel_settings
author:
  - VelConfig developers
"""

EXAMPLES = r"""
- name: Read the engine's settings
  vel.config.vel_settings_info:
  register: vel

- name: The engine logs at level 3 and the OPC bridge is enabled
  ansible.builtin.assert:
    that:
      - vel.settings.engine.m_lLogLevel == 3
      - vel.settings.providers | selectattr('m_strProvider', 'eq', 'OPC Bridge')
        | map(attribute='m_bEnabled') | list == [true]
"""

RETURN = r"""
text:
  description: The export, decoded from Shift_JIS, with LF line ends.
  returned: success
  type: str
settings:
  description:
    - The export's values under their element names. Strings stay strings, C(True) and
      C(False) become booleans, numbers integers.
  returned: success
  type: dict
  contains:
    engine:
      description: The engine's options (m_lPriority, m_strLogTxtFile, m_lProvCount, ...).
      returned: success
      type: dict
    providers:
      description: The installed providers in the store's order, each with its options.
      returned: success
      type: list
      elements: dict
  sample:
    engine: {m_lPriority: 2, m_lLogType: 4, m_strLogTxtFile: /var/log/vel/engine.log}
    providers: [{m_strProgID: Demo.OpcBridge, m_strProvider: OPC Bridge, m_bEnabled: true}]
store:
  description: The store file that was read.
  returned: always
  type: str
  sample: /var/lib/vel/registry.db
"""

import traceback

from ansible.module_utils.basic import AnsibleModule

# From the collection vel.config when the module runs as part of it, else from module_utils
# beside the library folder; without either the task says so instead of a traceback.
VEL_EXPORT_MISSING = None
try:
    from ansible_collections.vel.config.plugins.module_utils.vel_export import (
        VelDocumentError, deadline_after, decode_document, export, find_velconfig,
        parse_settings, store_path)
except ImportError:
    try:
        from ansible.module_utils.vel_export import (
            VelDocumentError, deadline_after, decode_document, export, find_velconfig,
            parse_settings, store_path)
    except ImportError:
        VEL_EXPORT_MISSING = traceback.format_exc()


def main():
    module = AnsibleModule(
        argument_spec=dict(
            store=dict(type="path"),
            velconfig=dict(type="path"),
            lock_timeout=dict(type="int", default=30),
        ),
        supports_check_mode=True,
    )
    if VEL_EXPORT_MISSING:
        module.fail_json(msg="vel_settings_info cannot run without its support code vel_export "
                         "(module_utils): use the collection vel.config, or give "
                         "ANSIBLE_MODULE_UTILS the folder module_utils beside the folder "
                         "library that holds vel_settings_info",
                         exception=VEL_EXPORT_MISSING, changed=False)
    velconfig = find_velconfig(module)
    store = store_path(module)
    lock_timeout = module.params["lock_timeout"]
    data = export(module, velconfig, store, module.tmpdir, "settings.xml",
                  deadline=deadline_after(lock_timeout), lock_timeout=lock_timeout)
    try:
        settings = parse_settings(data)
    except VelDocumentError as e:
        module.fail_json(msg="the export of %s could not be read: %s" % (store, e), store=store)
    module.exit_json(changed=False, store=store, text=decode_document(data), settings=settings)


if __name__ == "__main__":
    main()
