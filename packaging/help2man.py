#!/usr/bin/env python3
"""Writes a program's section 1 manual page from its own --help, compressed
as Debian wants it (gzip -9n), so that the page never falls behind the help.

    help2man.py PROGRAM NAME VERSION OUT.1 [SEE-ALSO]
    help2man.py --gzip IN OUT.gz
"""
import gzip
import re
import subprocess
import sys


def write_gzip(data, path):
    # No name and no time in the header: the same input gives the same bytes.
    with open(path, 'wb') as raw:
        with gzip.GzipFile(filename='', mode='wb', fileobj=raw, compresslevel=9, mtime=0) as out:
            out.write(data)


def escape(text):
    text = text.replace('\\', '\\e').replace('-', '\\-')
    if text.startswith(('.', "'")):
        text = '\\&' + text
    return text


def option_head(spec):
    # "-f, --format=FORMAT" -> bold names, italic values.
    parts = []
    for item in spec.split(', '):
        m = re.match(r'^(-{1,2}[\w-]+)(?:([= ])(\S+))?$', item)
        if not m:
            parts.append(escape(item))
            continue
        head = '\\fB' + escape(m.group(1)) + '\\fR'
        if m.group(3):
            head += escape(m.group(2)) + '\\fI' + escape(m.group(3)) + '\\fR'
        parts.append(head)
    return ', '.join(parts)


def to_troff(help_text, name, version, see_also):
    lines = help_text.rstrip('\n').split('\n')
    usage = lines[0]
    if not usage.startswith('Usage: '):
        raise SystemExit('%s --help does not begin with a usage line' % name)
    summary = lines[1].rstrip('.') if len(lines) > 1 else name
    out = ['.TH %s 1 "" "%s %s" "User Commands"' % (name.upper(), name, version),
           '.SH NAME', '%s \\- %s' % (escape(name), escape(summary[0].lower() + summary[1:])),
           '.SH SYNOPSIS', '.B %s' % escape(name)]
    out.append(escape(usage[len('Usage: ') + len(name):].strip()))
    # Paragraphs, and options ("  -x, --long=ARG  text" with indented continuations).
    section = 'DESCRIPTION'
    out.append('.SH DESCRIPTION')
    paragraph = []
    in_options = False

    def flush():
        if paragraph:
            out.append('.PP')
            out.append(escape(' '.join(paragraph)))
            paragraph.clear()

    for line in lines[2:]:
        m = re.match(r'^ {2,8}(-\S.*?)(?:\s{2,}(.*))?$', line)
        if m:
            flush()
            if not in_options:
                out.append('.SH OPTIONS')
                in_options = True
            out.append('.TP')
            out.append(option_head(m.group(1).strip()))
            if m.group(2):
                out.append(escape(m.group(2).strip()))
            continue
        if in_options and line.startswith('        ') and line.strip():
            out.append(escape(line.strip()))
            continue
        if not line.strip():
            flush()
            continue
        if in_options:
            in_options = False
            out.append('.SH NOTES' if section == 'DESCRIPTION' else '')
            section = 'NOTES'
        if line.startswith('Exit status:'):
            flush()
            out.append('.SH "EXIT STATUS"')
            line = line[len('Exit status:'):].strip()
        paragraph.append(line.strip())
    flush()
    if see_also:
        out += ['.SH "SEE ALSO"', '.BR %s' % escape(see_also).replace('(', ' (', 1)]
    return '\n'.join(x for x in out if x) + '\n'


def main(argv):
    if len(argv) == 4 and argv[1] == '--gzip':
        write_gzip(open(argv[2], 'rb').read(), argv[3])
        return 0
    if len(argv) not in (5, 6):
        print(__doc__, file=sys.stderr)
        return 2
    program, name, version, out = argv[1:5]
    see_also = argv[5] if len(argv) == 6 else ''
    help_text = subprocess.run([program, '--help'], check=True, stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, text=True).stdout
    page = to_troff(help_text, name, version, see_also)
    with open(out, 'w') as f:
        f.write(page)
    write_gzip(page.encode(), out + '.gz')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
