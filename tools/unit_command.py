"""Prints, NUL-separated, the command a systemd service's ExecStart= runs once its Environment=
settings (the unit's own, then each drop-in's, in order) are applied: how a machine without
systemd as PID 1 starts a service by its unit's own command line.

usage: unit_command.py UNIT [DROP-IN...] [--set NAME=VALUE...]
--set gives variables systemd itself provides, such as STATE_DIRECTORY."""

import re
import shlex
import sys


def service_lines(path):
    section = None
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif section == "Service" and "=" in line:
                key, value = line.split("=", 1)
                yield key.strip(), value.strip()


def specifiers(text):
    """Only %% is known here; a unit that needs others cannot be run by this script."""
    if re.search(r"%[^%]", text):
        raise SystemExit(f"unit_command: specifiers are not supported: {text}")
    return text.replace("%%", "%")


def expand(word, env):
    """One word of ExecStart: $NAME alone splits into words, ${NAME} stays one word."""
    alone = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
    if alone:
        return shlex.split(env.get(alone.group(1), ""))
    return [re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: env.get(m.group(1), ""), word)]


def main(argv):
    files, given = [], {}
    args = iter(argv)
    for a in args:
        if a == "--set":
            name, value = next(args).split("=", 1)
            given[name] = value
        else:
            files.append(a)
    if not files:
        raise SystemExit(__doc__)
    env, command = {}, None
    for path in files:
        for key, value in service_lines(path):
            if key == "Environment":
                if not value:
                    env = {}  # an empty Environment= drops what came before
                for assignment in shlex.split(specifiers(value)):
                    name, _, val = assignment.partition("=")
                    env[name] = val
            elif key == "ExecStart":
                command = value or None  # an empty ExecStart= clears the unit's own
    if command is None:
        raise SystemExit("unit_command: no ExecStart")
    env.update(given)
    words = shlex.split(specifiers(command.lstrip("-@:+!")))
    out = [w for word in words for w in expand(word, env)]
    sys.stdout.write("\0".join(out) + "\0")


if __name__ == "__main__":
    main(sys.argv[1:])
