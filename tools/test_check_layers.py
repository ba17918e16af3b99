#!/usr/bin/env python3
"""The layer check against small trees: what it must refuse, and what it must let through."""

import os
import tempfile
import unittest

import check_layers

RULES = """\
util:
platform: util
core: platform util     # a comment after the rule
pages: core
system platform: curl/ glib.h
"""


class CheckLayers(unittest.TestCase):
    def tree(self, files, rules=RULES):
        root = tempfile.TemporaryDirectory()
        self.addCleanup(root.cleanup)
        for path, text in files.items():
            full = os.path.join(root.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return check_layers.check(root.name, rules)

    def test_allowed_directions_pass_and_make_the_graph(self):
        problems, graph = self.tree({
            "core/app.hpp": '#include "platform/host.hpp"\n#include "util/log.hpp"\n',
            "platform/host.hpp": '#include <string>\n#include "util/log.hpp"\n',
            "platform/curl.cpp": "#include <curl/curl.h>\n#include <glib.h>\n",
            "util/log.hpp": '#include "log_detail.hpp"\n',
        })
        self.assertEqual(problems, [])
        self.assertEqual(graph, {"core": {"platform", "util"}, "platform": {"util"}})

    def test_each_forbidden_include_is_named(self):
        cases = [
            # (file, text, what the problem names)
            ("util/log.cpp", '#include "core/app.hpp"\n', 'util/log.cpp:1: util may not include "core/app.hpp"'),
            ("platform/a.hpp", '\n  #  include "pages/events.hpp"\n', "platform/a.hpp:2: platform may not include"),
            ("pages/events.cpp", '#include "platform/host.hpp"\n', "pages may not include"),
            ("core/app.cpp", "#include <curl/curl.h>\n", "core/app.cpp:1: <curl/curl.h> is for platform only"),
            ("core/app.cpp", "#include <glib.h>\n", "<glib.h> is for platform only"),
            ("core/app.cpp", '#include "nowhere/x.hpp"\n', '"nowhere/x.hpp" is in no folder'),
            ("stray/x.cpp", "", "stray/x.cpp: its folder has no rule"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path, text=text):
                problems, _ = self.tree({path: text})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_a_new_folder_is_not_taken_for_the_top_of_the_tree(self):
        problems, _ = self.tree({"main.cpp": '#include "core/app.hpp"\n', "stray/x.cpp": ""},
                                rules=RULES + ".: core\n")
        self.assertEqual(problems, ["stray/x.cpp: its folder has no rule in layers.txt"])

    def test_a_nested_folder_belongs_to_the_nearest_folder_with_a_rule(self):
        problems, graph = self.tree({"core/tool/main.cpp": '#include "core/app.hpp"\n#include "util/a.hpp"\n'})
        self.assertEqual((problems, graph), ([], {"core": {"util"}}))

    def test_rules_that_make_a_circle_are_refused(self):
        problems, _ = self.tree({}, rules="a: b\nb: c\nc: a\n")
        self.assertEqual(problems, ["the rules make a circle: a -> b -> c -> a"])

    def test_unreadable_rules_are_an_error(self):
        for rules in ("a b: c\n", "a\n", "a:\na: b\nb:\n", "a: missing\n"):
            with self.subTest(rules=rules):
                with self.assertRaises(check_layers.RulesError):
                    check_layers.parse_rules(rules)


if __name__ == "__main__":
    unittest.main()
