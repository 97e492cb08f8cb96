# -*- coding: utf-8 -*-
# Writes every task result of a run, one JSON object a line, into the file named by
# VEL_RECORD_FILE, so that the fleet test can read what each host's tasks returned.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
name: vel_record
type: aggregate
short_description: Record task results as JSON lines for the fleet test
description: Appends host, task, status and result of every task to VEL_RECORD_FILE.
"""

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "vel_record"
    CALLBACK_NEEDS_ENABLED = True

    def _record(self, result, status):
        line = {"host": result._host.get_name(), "task": result._task.get_name(),
                "status": status, "result": result._result}
        with open(os.environ["VEL_RECORD_FILE"], "a") as f:
            f.write(json.dumps(line, default=str) + "\n")

    def v2_runner_on_ok(self, result):
        self._record(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, "failed")

    def v2_runner_on_skipped(self, result):
        self._record(result, "skipped")

    def v2_runner_on_unreachable(self, result):
        self._record(result, "unreachable")
