# -*- coding: utf-8 -*-
# The controller's part of vel_settings: finds the src the user names on the controller (as
# ansible.builtin.copy does), sends it into the task's temporary folder on the host and runs
# the module on that copy, telling it the name the user wrote so that its messages use it.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase

# The module's option for the src the user wrote; the module knows it by the same name.
SHOWN_SRC = "_vel_shown_src"


class ActionModule(ActionBase):
    TRANSFERS_FILES = True

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp  # no longer has any effect
        args = dict(self._task.args)
        args.pop(SHOWN_SRC, None)
        src = args.get("src")
        try:
            remote_src = boolean(args.get("remote_src", False), strict=True)
        except TypeError as e:
            result.update(failed=True, msg="remote_src: %s" % to_text(e))
            return result
        module_name = getattr(self._task, "resolved_action", None) or self._task.action

        try:
            if src is not None and not remote_src and args.get("content") is None:
                try:
                    local = self._find_needle("files", src)
                except AnsibleError as e:
                    result.update(failed=True, changed=False,
                                  msg="the settings file %s was not found on the controller: %s"
                                  % (src, to_text(e)))
                    return result
                if not os.path.isfile(local) or not os.access(local, os.R_OK):
                    result.update(failed=True, changed=False,
                                  msg="the settings file %s (%s) on the controller is not a "
                                  "file this account can read" % (src, local))
                    return result
                if self._connection._shell.tmpdir is None:
                    self._make_tmp_path()
                remote = self._connection._shell.join_path(self._connection._shell.tmpdir,
                                                           "vel-settings.xml")
                try:
                    self._transfer_file(local, remote)
                except AnsibleError as e:
                    result.update(failed=True, changed=False,
                                  msg="the settings file %s could not be sent to the host: %s"
                                  % (src, to_text(e)))
                    return result
                self._fixup_perms2((self._connection._shell.tmpdir, remote))
                args.update(src=remote, remote_src=True)
                args[SHOWN_SRC] = src
            result.update(self._execute_module(module_name=module_name, module_args=args,
                                               task_vars=task_vars))
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
