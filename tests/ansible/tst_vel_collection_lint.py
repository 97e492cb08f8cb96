#!/usr/bin/env python3
# -*- coding: utf-8 -*-
# ansible-lint (production profile) on the collection vel.config as ansible-galaxy builds it,
# on the modules' EXAMPLES as a playbook that uses the installed build, and on the example
# playbook ansible/fleet.yml; and ansible-doc on the installed build. Needs VEL_ANSIBLE_DIR;
# exits 77 (skipped) when ansible-lint or ansible-galaxy is not installed.

import ast
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

import yaml


def examples(module_file):
    """A module's EXAMPLES, as its text."""
    with open(module_file, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["EXAMPLES"]:
            return ast.literal_eval(node.value)
    return None


class LintTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ansible_dir = os.environ["VEL_ANSIBLE_DIR"]
        cls.top = tempfile.mkdtemp(prefix="vel-lint-")
        home = os.path.join(cls.top, "home")
        os.makedirs(home)
        cls.env = dict(os.environ, HOME=home, ANSIBLE_NOCOLOR="1", NO_COLOR="1",
                       ANSIBLE_CONFIG=os.path.join(cls.top, "no-ansible.cfg"),
                       ANSIBLE_LOCAL_TEMP=os.path.join(home, "local-tmp"))
        for name in ("ANSIBLE_LIBRARY", "ANSIBLE_MODULE_UTILS", "ANSIBLE_COLLECTIONS_PATH",
                     "ANSIBLE_ACTION_PLUGINS"):
            cls.env.pop(name, None)
        source = os.path.join(cls.ansible_dir, "collections", "ansible_collections", "vel",
                              "config")
        built = os.path.join(cls.top, "built")
        subprocess.run(["ansible-galaxy", "collection", "build", source, "--output-path", built],
                       env=cls.env, check=True, stdout=subprocess.DEVNULL)
        (tarball,) = os.listdir(built)
        cls.tarball = os.path.join(built, tarball)
        cls.collections = os.path.join(cls.top, "collections")
        subprocess.run(["ansible-galaxy", "collection", "install", "--offline", "-p",
                        cls.collections, cls.tarball],
                       env=dict(cls.env, ANSIBLE_COLLECTIONS_PATH=cls.collections), check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def lint(self, folder, *paths, env=None):
        run = subprocess.run(["ansible-lint", "--offline", "--profile", "production", "--nocolor"]
                             + list(paths), cwd=folder, env=env or self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=600)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("Passed with production profile", run.stdout)
        return run.stdout

    def test_the_built_collection(self):
        unpacked = os.path.join(self.top, "unpacked")
        with tarfile.open(self.tarball) as tar:
            tar.extractall(unpacked)
        for name in ("vel_settings", "vel_settings_info"):
            self.assertTrue(os.path.isfile(os.path.join(unpacked, "plugins", "modules",
                                                        name + ".py")), name)
        self.assertTrue(os.path.isfile(os.path.join(unpacked, "plugins", "action",
                                                    "vel_settings.py")))
        self.lint(unpacked)

    def test_the_modules_examples(self):
        # The examples as written, as the tasks of a playbook beside the installed collection.
        folder = os.path.join(self.top, "examples")
        shutil.copytree(self.collections, os.path.join(folder, "collections"))
        text = "---\n- name: The modules' examples\n  hosts: all\n  gather_facts: false\n" \
            "  tasks:\n"
        for name in ("vel_settings", "vel_settings_info"):
            found = examples(os.path.join(self.ansible_dir, "library", name + ".py"))
            self.assertTrue(found, name)
            for task in yaml.safe_load(found):
                # The collection's names, as a playbook outside this tree must use them.
                self.assertTrue([key for key in task if key.startswith("vel.config.")
                                 or key.startswith("ansible.builtin.")], task)
            text += "".join("    " + line if line.strip() else line
                            for line in found.lstrip("\n").splitlines(True))
        with open(os.path.join(folder, "examples.yml"), "w", encoding="utf-8") as f:
            f.write(text)
        out = self.lint(folder, "examples.yml")
        self.assertNotIn("Unable to resolve", out)

    def test_ansible_doc_renders_the_modules(self):
        env = dict(self.env, ANSIBLE_COLLECTIONS_PATH=self.collections)
        # (module, return values it documents)
        for name, returns in [
                ("vel.config.vel_settings", ["changes", "backup_file", "skipped_providers",
                                             "store", "messages", "msg"]),
                ("vel.config.vel_settings_info", ["text", "settings", "store"])]:
            with self.subTest(name):
                run = subprocess.run(["ansible-doc", name], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr.strip(), "")
                self.assertIn("ATTRIBUTES:", run.stdout)
                self.assertIn("check_mode:", run.stdout)
                self.assertIn("SEE ALSO:", run.stdout)
                values = run.stdout.split("RETURN VALUES:")[1]
                for value in returns:
                    self.assertIn("- %s\n" % value, values)

    def test_the_example_playbook(self):
        self.lint(self.ansible_dir, "fleet.yml")


if __name__ == "__main__":
    for program in ("ansible-lint", "ansible-galaxy"):
        if shutil.which(program) is None:
            print("%s is not installed (scripts/install-deps installs it)" % program)
            sys.exit(77)
    unittest.main(verbosity=2)
