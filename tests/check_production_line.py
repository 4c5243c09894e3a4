#!/usr/bin/env python3
"""The production line's set-up, run as docs/production-line.md writes it.

Every shell block of that page marked `<!-- run: WHO -->` is run with bash,
exactly as written, against the PostgreSQL server that tests/with_postgres
starts, in the order of the page:

  server   as the server's superuser (PGHOST, PGUSER and PGDATABASE name it);
           the passwords it reads come on its standard input
  station  as a station's account: a home directory of its own (its
           ~/.pgpass, its spool), the server in PGHOST, ft on the PATH, in a
           directory holding a copy of examples/
  view     as the line view's account: a home of its own, the same server

A block marked `fails: TEXT` must fail, with TEXT in what it wrote.

Before the stations connect, the server is made to ask the two roles for
their passwords over its socket (with_postgres trusts every local user), so
that the stations' password files are what lets them in. After the blocks:
the four runs are on the server with their measurements, in tables the
stations' role owns; the station's spool has forwarded everything; a
station without its password file is refused; and the line view's role can
neither change a row nor create a table.

Usage: check_production_line.py SOURCE_DIR FT_BINARY
Skipped (status 77) without FT_TEST_PG_URI (run under tests/with_postgres).
"""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

MARK = re.compile(r"^<!-- run: (server|station|view)(?:, fails: (.+?))? -->$")
# Passwords with the characters a password file must escape.
STATION_PASSWORD = "st:ation\\7-Q"
VIEW_PASSWORD = "vi:ew\\3-R"


def blocks(page):
    """The marked blocks of the page: (line, who, text it must fail with or None, the shell text)."""
    lines = open(page, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if not m:
            i += 1
            continue
        if i + 1 >= len(lines) or lines[i + 1] != "```sh":
            raise SystemExit("%s:%d: a run mark that no ```sh block follows" % (page, i + 1))
        end = i + 2
        while end < len(lines) and lines[end] != "```":
            end += 1
        if end == len(lines):
            raise SystemExit("%s:%d: the block is not closed" % (page, i + 2))
        found.append((i + 2, m.group(1), m.group(2), "\n".join(lines[i + 2:end]) + "\n"))
        i = end + 1
    return found


def run(argv, env, stdin="", cwd=None):
    return subprocess.run(argv, env=env, input=stdin, cwd=cwd, capture_output=True, text=True, timeout=120)


def main():
    source, ft = sys.argv[1], os.path.abspath(sys.argv[2])
    uri = os.environ.get("FT_TEST_PG_URI", "")
    if not uri:
        print("skipped: FT_TEST_PG_URI is not set: run under tests/with_postgres for a PostgreSQL server")
        return 77
    parsed = urllib.parse.urlsplit(uri)
    superuser = parsed.username
    socket_dir = urllib.parse.parse_qs(parsed.query)["host"][0]
    data_dir = os.environ["FT_TEST_PG_DATA"]
    page = os.path.join(source, "docs", "production-line.md")
    marked = blocks(page)
    whos = [b[1] for b in marked]
    for who in ("server", "station", "view"):
        if who not in whos:
            raise SystemExit("%s: no block marked run: %s" % (page, who))

    scratch = tempfile.mkdtemp(prefix="ft-line-")
    hba = os.path.join(data_dir, "pg_hba.conf")
    hba_before = open(hba).read()
    base = {k: v for k, v in os.environ.items() if not k.startswith("PG") and k not in ("FT_DB", "XDG_DATA_HOME")}
    base["PGHOST"] = socket_dir
    superuser_env = dict(base, PGUSER=superuser, PGDATABASE="postgres", HOME=os.path.join(scratch, "admin"))
    homes = {"station": os.path.join(scratch, "station"), "view": os.path.join(scratch, "view")}
    work = os.path.join(scratch, "work")
    for d in list(homes.values()) + [superuser_env["HOME"], work]:
        os.makedirs(d)
    shutil.copytree(os.path.join(source, "examples"), os.path.join(work, "examples"))
    bin_dir = os.path.join(scratch, "bin")
    os.makedirs(bin_dir)
    for program in ("ft", "ft-sim"):  # ft finds ft-sim beside itself
        os.symlink(os.path.join(os.path.dirname(ft), program), os.path.join(bin_dir, program))
    account_env = {who: dict(base, HOME=home, PATH=bin_dir + os.pathsep + base.get("PATH", "/usr/bin:/bin"))
                   for who, home in homes.items()}
    passwords = {"server": STATION_PASSWORD + "\n" + VIEW_PASSWORD + "\n", "station": STATION_PASSWORD + "\n",
                 "view": VIEW_PASSWORD + "\n"}
    errors = []

    def psql(sql, env=superuser_env, database="ftline"):
        return run(["psql", "-X", "-v", "ON_ERROR_STOP=1", "-At", "-d", database, "-c", sql], env)

    try:
        for line, who, fails, text in marked:
            if who != "server" and not open(hba).read().startswith("local ftline"):
                # The roles must give their passwords over the socket from here on.
                with open(hba, "w") as f:
                    f.write("local ftline ft_station,ft_view scram-sha-256\n" + hba_before)
                psql("SELECT pg_reload_conf()", database="postgres")
                deadline = time.time() + 10
                while run(["psql", "-X", "-d", "ftline", "-U", "ft_station", "-c", "SELECT 1"],
                          dict(account_env["station"], PGPASSFILE="/dev/null")).returncode == 0:
                    if time.time() > deadline:
                        raise SystemExit("the server did not start asking for passwords")
                    time.sleep(0.1)
            env = superuser_env if who == "server" else account_env[who]
            result = run(["bash", "-euo", "pipefail", "-c", text], env, passwords[who], cwd=work)
            shown = "docs/production-line.md:%d (%s), status %d:\n%s%s" % (
                line, who, result.returncode, result.stdout, result.stderr)
            if fails is None and result.returncode != 0:
                errors.append("failed: " + shown)
            elif fails is not None and (result.returncode == 0 or fails not in result.stdout + result.stderr):
                errors.append("should have failed with '%s': %s" % (fails, shown))
            else:
                print("ran " + shown)
            if errors:
                break

        if not errors:
            checks = [
                ("the four runs are on the server", "SELECT count(*) FROM ft.sessions WHERE kind = 'run'", "4"),
                ("marked as simulated handsets'", "SELECT count(*) FROM ft.sessions WHERE simulated = 1", "4"),
                ("with their outcomes", "SELECT string_agg(DISTINCT outcome, ',') FROM ft.sessions", "passed"),
                ("and their measurements", "SELECT count(DISTINCT session_id) FROM ft.measurements", "4"),
                ("the tables are the stations' role's",
                 "SELECT string_agg(DISTINCT tableowner, ',') FROM pg_tables WHERE schemaname = 'ft'", "ft_station"),
                ("nothing of ft outside its schema",
                 "SELECT count(*) FROM pg_tables WHERE tableowner = 'ft_station' AND schemaname <> 'ft'", "0"),
            ]
            for what, sql, wanted in checks:
                r = psql(sql)
                if r.returncode != 0 or r.stdout.strip() != wanted:
                    errors.append("%s: %s gave %r (%s), not %r" % (what, sql, r.stdout.strip(), r.stderr.strip(), wanted))
            spool = os.path.join(homes["station"], ".local", "share", "ft", "spool.db")
            if not os.path.exists(spool):
                errors.append("the station has no spool at %s" % spool)
            else:
                left = sqlite3.connect(spool).execute("SELECT count(*) FROM spool").fetchone()[0]
                if left != 0:
                    errors.append("the station's spool still holds %d records" % left)
            for who, home in homes.items():
                mode = os.stat(os.path.join(home, ".pgpass")).st_mode & 0o777
                if mode != 0o600:
                    errors.append("the %s's .pgpass has mode %o, not 600" % (who, mode))
            r = run([ft, "--db", "postgresql://ft_station@/ftline", "--history"],
                    dict(account_env["station"], PGPASSFILE="/dev/null"))
            if r.returncode == 0 or "ft_station" not in r.stderr:
                errors.append("a station without its password file was let in: status %d, %s" % (
                    r.returncode, r.stdout + r.stderr))
            for sql in ("INSERT INTO sessions (id, kind, station, device, operator, ft_version, started_at)"
                        " VALUES ('x', 'run', 'x', 'x', 'x', 'x', 'x')",
                        "UPDATE measurements SET value = 0",
                        "DELETE FROM files",
                        "CREATE TABLE ft.mine (a int)",
                        "ALTER TABLE sessions ADD COLUMN mine int"):
                r = run(["psql", "-X", "-d", "postgresql://ft_view@/ftline", "-c", sql], account_env["view"])
                if r.returncode == 0 or ("permission denied" not in r.stderr and "must be owner" not in r.stderr):
                    errors.append("the line view's role was not refused %s: %s%s" % (sql, r.stdout, r.stderr))
    finally:
        with open(hba, "w") as f:
            f.write(hba_before)
        psql("SELECT pg_reload_conf()", database="postgres")
        shutil.rmtree(scratch, ignore_errors=True)

    for e in errors:
        print(e)
    if errors:
        print("%d error%s" % (len(errors), "" if len(errors) == 1 else "s"))
        return 1
    print("the production line's set-up ran as docs/production-line.md writes it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
