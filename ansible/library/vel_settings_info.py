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
seealso:
  - module: vel_settings
author:
  - VelConfig developers
"""

EXAMPLES = r"""
- name: Read the engine's settings
  vel_settings_info:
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
      type: dict
    providers:
      description: The installed providers in the store's order, each with its options.
      type: list
      elements: dict
  sample:
    engine: {m_lPriority: 2, m_lLogType: 4, m_strLogTxtFile: /var/log/vel/engine.log}
    providers: [{m_strProgID: Demo.OpcBridge, m_strProvider: OPC Bridge, m_bEnabled: true}]
store:
  description: The store file that was read.
  returned: always
  type: str
"""

from ansible.module_utils.basic import AnsibleModule

# From the collection vel.config when the module runs as part of it, else from module_utils
# beside the library folder.
try:
    from ansible_collections.vel.config.plugins.module_utils.vel_export import (
        VelDocumentError, decode_document, export, find_velconfig, parse_settings, store_path)
except ImportError:
    from ansible.module_utils.vel_export import (
        VelDocumentError, decode_document, export, find_velconfig, parse_settings, store_path)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            store=dict(type="path"),
            velconfig=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    velconfig = find_velconfig(module)
    store = store_path(module)
    data = export(module, velconfig, store, module.tmpdir, "settings.xml")
    try:
        settings = parse_settings(data)
    except VelDocumentError as e:
        module.fail_json(msg="the export of %s could not be read: %s" % (store, e), store=store)
    module.exit_json(changed=False, store=store, text=decode_document(data), settings=settings)


if __name__ == "__main__":
    main()
