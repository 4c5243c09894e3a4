#!/usr/bin/env python3
"""The layers as the build declares them, checked against the sources and CONTRIBUTING.md.

How it works: `model` configures the project once more, in a directory of its
own, with every optional part on (tests, benchmarks, fuzz targets) and asks
CMake for two descriptions of it: the file API's code model (each target's
type, sources and the include path each source is compiled with) and the
graphviz link graph (each target's direct links). Nothing is built. Then:

  includes  Every `#include "..."` of every target's sources, and of the
            headers they reach, is resolved as the compiler does (the
            including file's folder, then the target's include path). A
            header belongs to the library whose sources share its folder (or
            the nearest folder above it); including it from a target that
            does not link that library, directly or through others, is an
            error, and so is a header of the project that the target's
            include path does not reach. No two libraries may take sources
            from one folder, or a header there would have no one owner.
  readme    The layer table of CONTRIBUTING.md (the rows under
            `| folder | target | what | links |`) against the build: each row
            names the targets whose sources lie in its folder, and a row of a
            library lists exactly the targets its targets link directly; the
            table runs from the bottom up, so a row links only rows above it.

Each error names the file and line, the header or the row, and the targets.
The exit status is 0 when all is well, 1 with errors, 2 when the model cannot
be made or read.

  check_layers.py model SOURCE MODEL_DIR [--cmake CMAKE] [-G GENERATOR] [-D VAR=VALUE ...]
  check_layers.py includes SOURCE MODEL_DIR
  check_layers.py readme SOURCE MODEL_DIR
  check_layers.py all SOURCE MODEL_DIR [...]     # the three in turn
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys

LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
GRAPH_NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
GRAPH_EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
# The document whose layer table describes the layout (the contributors' guide).
LAYER_TABLE_FILE = "CONTRIBUTING.md"


class ModelError(Exception):
    pass


class Target:
    def __init__(self, name, kind):
        self.name = name
        self.kind = kind
        self.sources = []  # (path relative to the source tree, include folders as absolute paths)
        self.links = set()  # the project's targets it links directly

    @property
    def is_library(self):
        return self.kind in LIBRARY_TYPES

    def folders(self):
        return sorted({os.path.dirname(path) for path, _ in self.sources})

    def folder(self):
        """The one folder that holds all of its sources."""
        folders = self.folders()
        return os.path.commonpath(folders) if folders else ""


# ---------------------------------------------------------------- the model


def make_model(args):
    model_dir = os.path.abspath(args.model_dir)
    query = os.path.join(model_dir, ".cmake", "api", "v1", "query", "codemodel-v2")
    os.makedirs(os.path.dirname(query), exist_ok=True)
    open(query, "a").close()
    # One graph file, without a file per target beside it.
    with open(os.path.join(model_dir, "CMakeGraphVizOptions.cmake"), "w") as options:
        options.write("set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")
    command = [args.cmake, "-S", os.path.abspath(args.source), "-B", model_dir,
               "--graphviz=" + os.path.join(model_dir, "links.dot"),
               "-DFT_TESTS=ON", "-DFT_BENCH=ON", "-DFT_FUZZ=ON"]
    if args.generator:
        command += ["-G", args.generator]
    for definition in args.define or []:
        command.append("-D" + definition)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise ModelError("cmake could not configure the model (exit %d):\n%s" % (done.returncode, done.stdout))


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def load_model(source, model_dir):
    """The project's targets by name, from the code model and the link graph."""
    reply = os.path.join(model_dir, ".cmake", "api", "v1", "reply")
    indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not indexes:
        raise ModelError("%s holds no code model: run `check_layers.py model` first" % reply)
    index = read_json(indexes[-1])
    try:
        codemodel = read_json(os.path.join(reply, index["reply"]["codemodel-v2"]["jsonFile"]))
    except KeyError:
        raise ModelError("%s answers no codemodel-v2 query" % indexes[-1])
    source_root = os.path.realpath(source)
    targets = {}
    for entry in codemodel["configurations"][0]["targets"]:
        data = read_json(os.path.join(reply, entry["jsonFile"]))
        if data["type"] == "UTILITY":
            continue
        target = Target(data["name"], data["type"])
        groups = [[os.path.normpath(i["path"]) for i in group.get("includes", [])]
                  for group in data.get("compileGroups", [])]
        for src in data.get("sources", []):
            if src.get("isGenerated"):
                continue
            path = os.path.realpath(os.path.join(source_root, src["path"]))
            if not path.startswith(source_root + os.sep):
                continue
            group = src.get("compileGroupIndex")
            includes = groups[group] if group is not None else (groups[0] if groups else [])
            target.sources.append((os.path.relpath(path, source_root), includes))
        targets[target.name] = target

    graph = os.path.join(model_dir, "links.dot")
    if not os.path.isfile(graph):
        raise ModelError("%s is missing: run `check_layers.py model` first" % graph)
    labels = {}
    edges = []
    with open(graph, encoding="utf-8") as f:
        for line in f:
            node = GRAPH_NODE.match(line)
            if node:
                labels[node.group(1)] = node.group(2)
                continue
            edge = GRAPH_EDGE.match(line)
            if edge:
                edges.append(edge.groups())
    for start, end in edges:
        a, b = labels.get(start), labels.get(end)
        if a in targets and b in targets:
            targets[a].links.add(b)
    if len(targets) > 1 and not any(t.links for t in targets.values()):
        # Rather than pass a build whose links were not understood.
        raise ModelError("%s links none of the %d targets to another: its form is not understood" % (graph, len(targets)))
    return source_root, targets


def link_closure(targets, name):
    """Every target that `name` links, directly or through the targets it links."""
    seen = set()
    todo = list(targets[name].links)
    while todo:
        t = todo.pop()
        if t in seen:
            continue
        seen.add(t)
        todo.extend(targets[t].links)
    return seen


# ---------------------------------------------------------------- includes


def project_headers(source_root):
    """Every header of the source tree (build trees, which hold a CMakeCache.txt, left out)."""
    headers = []
    for folder, subfolders, files in os.walk(source_root):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(".")
                               and not os.path.isfile(os.path.join(folder, d, "CMakeCache.txt")))
        for f in files:
            if f.endswith(HEADER_SUFFIXES):
                headers.append(os.path.relpath(os.path.join(folder, f), source_root))
    return headers


def header_owners(targets):
    """Each folder of library sources and its library; folders shared by two libraries, as errors."""
    owners = {}
    for t in sorted(targets.values(), key=lambda t: t.name):
        if t.is_library:
            for folder in t.folders():
                owners.setdefault(folder, []).append(t.name)
    errors = []
    for folder, names in sorted(owners.items()):
        if len(names) > 1:
            errors.append("%s/: holds the sources of %s: a header there has no one owner; give each library "
                          "a folder of its own" % (folder, " and ".join(names)))
    return {folder: names[0] for folder, names in owners.items()}, errors


def owner_of(path, owners):
    folder = os.path.dirname(path)
    while True:
        if folder in owners:
            return owners[folder]
        if not folder:
            return None
        folder = os.path.dirname(folder)


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE_LINE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def resolve(source_root, including, quote, name, include_path):
    """The project file that `#include` finds, relative to the source tree; None for none or a system header."""
    folders = ([os.path.join(source_root, os.path.dirname(including))] if quote == '"' else []) + include_path
    for folder in folders:
        candidate = os.path.realpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            if candidate.startswith(source_root + os.sep):
                return os.path.relpath(candidate, source_root), True
            return None, True
    return None, False


def check_includes(source_root, targets):
    """The errors, and how many files and includes of the project's headers were checked."""
    owners, errors = header_owners(targets)
    files = set()
    resolved = 0
    headers = project_headers(source_root)
    by_name = {}
    for h in headers:
        parts = h.split(os.sep)
        for i in range(len(parts)):
            by_name.setdefault("/".join(parts[i:]), []).append(h)

    for t in sorted(targets.values(), key=lambda t: t.name):
        allowed = link_closure(targets, t.name) | {t.name}
        default_path = t.sources[0][1] if t.sources else []
        todo = list(t.sources)
        if t.is_library:  # its own headers too, included from its sources or not
            own = [h for h in headers if owner_of(h, owners) == t.name]
            todo += [(h, default_path) for h in own]
        linked = ", ".join(sorted(allowed - {t.name})) or "nothing"

        def described(header):
            owner = owner_of(header, owners)
            return header + (", of " + owner if owner else "")

        def unlinked(header):
            owner = owner_of(header, owners)
            if owner is None or owner in allowed:
                return None
            return "but %s does not link %s (it links, directly or through others: %s)" % (t.name, owner, linked)

        seen = set()
        while todo:
            path, include_path = todo.pop(0)
            if path in seen:
                continue
            seen.add(path)
            files.add(path)
            for line, quote, name in includes_of(os.path.join(source_root, path)):
                found, anywhere = resolve(source_root, path, quote, name, include_path)
                if found is None:
                    if anywhere or quote == "<":
                        continue  # a system header
                    for candidate in by_name.get(name, []):
                        problem = unlinked(candidate)
                        errors.append('%s:%d: includes "%s" (%s), %s' % (
                            path, line, name, described(candidate),
                            problem or "which %s's include path does not reach" % t.name))
                    continue
                resolved += 1
                problem = unlinked(found)
                if problem:
                    errors.append('%s:%d: includes "%s" (%s), %s' % (path, line, name, described(found), problem))
                elif owner_of(found, owners) in (None, t.name):
                    todo.append((found, include_path))
    if not resolved:
        errors.append("no #include of %d files found a header of the project: the model's include paths are "
                      "not understood" % len(files))
    return sorted(set(errors)), len(files), resolved


# ---------------------------------------------------------------- layer table


def table_rows(readme):
    """The layer table's rows: (line number, folders, target names, link names)."""
    rows = []
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = None
    for number, line in enumerate(lines):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and cells == ["folder", "target", "what", "links"]:
            start = number + 2  # after the row of dashes
            break
    if start is None:
        raise ModelError("%s has no table headed | folder | target | what | links |" % readme)
    for number in range(start, len(lines)):
        line = lines[number]
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 4:
            raise ModelError("%s:%d: a row of the layer table has %d cells, not 4" % (readme, number + 1, len(cells)))
        ticked = [re.findall(r"`([^`]+)`", c) for c in cells]
        folders = [f.rstrip("/") for f in ticked[0]]
        rows.append((number + 1, folders, ticked[1], ticked[3]))
    return rows


def check_readme(source_root, targets):
    readme = os.path.join(source_root, LAYER_TABLE_FILE)
    rows = table_rows(readme)
    errors = []

    def where(line):
        return "%s:%d" % (LAYER_TABLE_FILE, line)

    # Each target belongs to the row whose folder most nearly holds its sources.
    belongs = {}
    for t in sorted(targets.values(), key=lambda t: t.name):
        if not t.sources:
            continue
        folder = t.folder()
        best = None
        for row in rows:
            for f in row[1]:
                if folder == f or folder.startswith(f + "/"):
                    if best is None or len(f) > best[1]:
                        best = (row[0], len(f))
        if best is None:
            errors.append("%s: no row of the layer table holds %s/, the folder of %s" % (LAYER_TABLE_FILE, folder, t.name))
        else:
            belongs.setdefault(best[0], set()).add(t.name)

    row_of = {}  # target name -> line of its row
    for line, folders, names, links in rows:
        for n in names:
            row_of[n] = line
    for line, folders, names, links in rows:
        for n in names + links:
            if n not in targets:
                errors.append("%s: names %s, which is no target of the build" % (where(line), n))
        mine = belongs.get(line, set())
        if names:
            missing = sorted(mine - set(names))
            if missing:
                errors.append("%s: the row of %s names %s, but %s of the build %s there too" % (
                    where(line), ", ".join(folders), ", ".join(names), ", ".join(missing),
                    "lives" if len(missing) == 1 else "live"))
            for n in names:
                if n in targets and n not in mine:
                    errors.append("%s: the row of %s names %s, whose sources are in %s/" % (
                        where(line), ", ".join(folders), n, targets[n].folder()))
        if not any(n in targets and targets[n].is_library for n in names):
            continue  # a row of programs or of other files: no links listed
        built = set()
        for n in names:
            if n in targets:
                built |= targets[n].links
        built -= set(names)
        listed = set(links)
        if built - listed:
            errors.append("%s: %s link%s %s, which the row does not list" % (
                where(line), ", ".join(names), "s" if len(names) == 1 else "", ", ".join(sorted(built - listed))))
        if listed - built:
            errors.append("%s: the row lists %s, which %s do%s not link" % (
                where(line), ", ".join(sorted(listed - built)), ", ".join(names), "es" if len(names) == 1 else ""))
        for n in sorted(built):
            if n in row_of and row_of[n] >= line:
                errors.append("%s: %s links %s, whose row (line %d) is not above it: the table runs from the "
                              "bottom up" % (where(line), ", ".join(names), n, row_of[n]))
    return errors


# ---------------------------------------------------------------- main


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("what", choices=["model", "includes", "readme", "all"])
    parser.add_argument("source", help="the source tree")
    parser.add_argument("model_dir", help="the folder the model is configured in")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("-G", dest="generator")
    parser.add_argument("-D", dest="define", action="append", help="VAR=VALUE for the model's configure")
    args = parser.parse_args()
    try:
        if args.what in ("model", "all"):
            make_model(args)
        if args.what == "model":
            return 0
        source_root, targets = load_model(args.source, os.path.abspath(args.model_dir))
        if not targets:
            raise ModelError("the model of %s has no targets" % args.source)
        errors = []
        done = []
        if args.what in ("includes", "all"):
            found, files, includes = check_includes(source_root, targets)
            errors += found
            done.append("%d includes of the project's headers, in %d files, follow the links" % (includes, files))
        if args.what in ("readme", "all"):
            errors += check_readme(source_root, targets)
            done.append("%s's layer table matches the links" % LAYER_TABLE_FILE)
    except ModelError as e:
        print(e, file=sys.stderr)
        return 2
    for e in errors:
        print(e)
    if errors:
        print("%d error%s" % (len(errors), "" if len(errors) == 1 else "s"))
        return 1
    print("%d targets: %s" % (len(targets), "; ".join(done)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
