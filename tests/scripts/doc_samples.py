"""Runs the code samples of README.md and docs/*.md as written, so that no page drifts from the engine.

Usage: doc_samples.py SOURCE_DIR BUILD_DIR CHECK

Every fenced code block of those pages follows a line `<!-- sample: NAME -->`. NAME is a check
of this script, which runs the page's blocks of that name (joined in page order into one sample),
or `skip: REASON` for a block that no test can run as written (a command that needs root, the
test command itself, an example of output). CHECK `marks` fails on a block without that line, on
an indented code block, on a NAME this script does not know and on a check no block names; any
other CHECK runs that check's samples against the engine program of BUILD_DIR, installed with
the shipped product folder into a temporary folder (scripts/install-product.sh).
Exits 0 when the check holds, else says why and exits 1.
"""
import datetime
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE, BUILD, CHECK = sys.argv[1:4]
sys.path.insert(0, os.path.join(SOURCE, 'scripts'))
from marlo_dbus import Engine  # noqa: E402

HANG_GUARD = 60     # seconds any one step may take
WHOLE_GUARD = 280   # seconds the whole check may take
MARK = re.compile(r'^<!-- sample: (.*?) -->$')
FENCE = re.compile(r'^```')
# The generated object-model reference is checked by the test that generates it.
PAGES = ['README.md'] + sorted(p for p in glob.glob('docs/*.md', root_dir=SOURCE) if p != 'docs/object-model.md')


ENGINES = []       # every engine started, ended when the check ends whatever happened


def start_engine(folder):
    engine = Engine.start([os.path.join(folder, 'marlou')])
    ENGINES.append(engine)
    return engine


def check(ok, what):
    if not ok:
        raise AssertionError(what)


def blocks_of(page):
    """(mark, text, line) of each fenced block of page; raises on a block without a mark and on
    an indented code block."""
    with open(os.path.join(SOURCE, page), encoding='utf-8') as f:
        lines = f.read().split('\n')
    found, i, mark, mark_line = [], 0, None, -1
    while i < len(lines):
        line = lines[i]
        m = MARK.match(line)
        if m:
            mark, mark_line = m.group(1), i
        elif FENCE.match(line):
            check(mark is not None and i - mark_line <= 2, f'{page}:{i + 1}: a code block without a sample mark')
            end = i + 1
            while end < len(lines) and not FENCE.match(lines[end]):
                end += 1
            check(end < len(lines), f'{page}:{i + 1}: a code block without its end')
            found.append((mark, '\n'.join(lines[i + 1:end]) + '\n', i + 1))
            mark, i = None, end
        elif line.startswith('    ') and i > 0 and not lines[i - 1].strip():
            check(False, f'{page}:{i + 1}: an indented code block (fence it and mark it)')
        i += 1
    return found


def page_blocks(page, name):
    found = [t for mark, t, _ in blocks_of(page) if mark == name]
    check(found, f'{page} has no block marked {name}')
    return found


def page_samples(page, name):
    text = ''.join(t for mark, t, _ in blocks_of(page) if mark == name)
    check(text, f'{page} has no block marked {name}')
    return text


def samples(name):
    """The text of the blocks marked name, per page: {page: text}."""
    out = {}
    for page in PAGES:
        for mark, text, _ in blocks_of(page):
            if mark == name:
                out[page] = out.get(page, '') + text
    check(out, f'no block is marked {name}')
    return out


def tool(*command, **kw):
    kw.setdefault('timeout', HANG_GUARD)
    return subprocess.run(command, capture_output=True, text=True, **kw)


def install(work):
    """The product folder and the engine program in WORK/Marlo, with a registry of WORK's own."""
    subprocess.run(['bash', '-c', 'source "$0"; install_product "$1" "$2"',
                    os.path.join(SOURCE, 'scripts', 'install-product.sh'), BUILD, work], check=True)
    os.environ['MARLO_REGISTRY_USER'] = os.path.join(work, 'user.reg.ini')
    os.environ['MARLO_REGISTRY_MACHINE'] = os.path.join(work, 'machine.reg.ini')
    return os.path.join(work, 'Marlo')


def decode_pdf(pdf, work):
    """The symbols zbarimg reads on each page of pdf: a list of sorted 'FORMAT:text' lists."""
    stem = os.path.join(work, 'page')
    check(tool('pdftoppm', '-r', '300', '-gray', '-png', pdf, stem).returncode == 0, f'{pdf} renders')
    pages = []
    for png in sorted(glob.glob(stem + '-*.png')):
        pages.append(sorted(tool('zbarimg', '-q', png).stdout.split()))
        os.remove(png)
    return pages


# ---- the checks

def check_marks(work):
    known = set(CHECKS) | set(RUN_WITH)
    used = set()
    for page in PAGES:
        for mark, _, line in blocks_of(page):
            if mark.startswith('skip: ') and len(mark) > 12:
                continue
            check(mark in known, f'{page}:{line}: the sample mark {mark!r} names no check of {__file__}')
            used.add(mark)
    check(used == known, f'checks no block names: {sorted(known - used)}')


class CupsServer:
    """cupsd on a socket of its own with one raw queue, `marlotest`, whose backend copies each
    job into a folder."""

    def __init__(self, work):
        self.dir, self.process = os.path.join(work, 'cups'), None
        self.socket = os.path.join(self.dir, 'cups.sock')
        self.out = os.path.join(self.dir, 'out')

    def start(self):
        cupsd, lpadmin = shutil.which('cupsd', path='/usr/sbin:/sbin'), shutil.which('lpadmin', path='/usr/sbin:/usr/bin')
        check(cupsd and lpadmin and os.path.isdir('/usr/lib/cups/filter'), 'cupsd and lpadmin are installed')
        d = self.dir
        for sub in ('root', 'bin/backend', 'cache', 'state', 'spool', 'tmp', 'log', 'out'):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        # cupsd runs the backend as the user lp: every folder on the way is open to it.
        folder = d
        while folder != '/':
            os.chmod(folder, os.stat(folder).st_mode | 0o755)
            folder = os.path.dirname(folder)
        os.chmod(self.out, 0o777)
        os.chmod(os.path.join(d, 'spool'), 0o710)
        os.chmod(os.path.join(d, 'tmp'), 0o1777)
        for link in ('filter', 'daemon', 'cgi-bin', 'notifier', 'monitor', 'driver'):
            os.symlink('/usr/lib/cups/' + link, os.path.join(d, 'bin', link))
        backend = os.path.join(d, 'bin', 'backend', 'capture')
        with open(backend, 'w') as f:
            f.write('#!/bin/sh\nif [ $# -eq 0 ]; then echo \'direct capture "Unknown" "capture"\'; exit 0; fi\n'
                    'out="${DEVICE_URI#capture:}"\n'
                    'if [ -n "$6" ]; then cat "$6" > "$out/job-$1.pdf"; else cat > "$out/job-$1.pdf"; fi\n')
        os.chmod(backend, 0o755)
        with open(os.path.join(d, 'cupsd.conf'), 'w') as f:
            f.write(f'Listen {self.socket}\nLogLevel info\nWebInterface No\nBrowsing No\nDefaultAuthType None\n'
                    '<Location />\nOrder allow,deny\nAllow all\n</Location>\n'
                    '<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n')
        with open(os.path.join(d, 'cups-files.conf'), 'w') as f:
            f.write(f'ServerRoot {d}/root\nServerBin {d}/bin\nDataDir /usr/share/cups\nCacheDir {d}/cache\n'
                    f'StateDir {d}/state\nRequestRoot {d}/spool\nTempDir {d}/tmp\nErrorLog {d}/log/error_log\n'
                    f'AccessLog {d}/log/access_log\nPageLog {d}/log/page_log\n'
                    'User lp\nGroup lp\nSystemGroup root\nFileDevice Yes\n')
        self.process = subprocess.Popen([cupsd, '-f', '-c', f'{d}/cupsd.conf', '-s', f'{d}/cups-files.conf'],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.socket) and time.monotonic() < deadline and self.process.poll() is None:
            time.sleep(0.05)
        check(os.path.exists(self.socket), 'the private cupsd opened its socket')
        r = tool(lpadmin, '-h', self.socket, '-p', 'marlotest', '-E', '-v', 'capture:' + self.out, '-m', 'raw')
        check(r.returncode == 0, f'lpadmin: {r.stdout}{r.stderr}')
        os.environ['CUPS_SERVER'] = self.socket

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=HANG_GUARD)
            except subprocess.TimeoutExpired:
                self.process.kill()


class RawPrinter:
    """A raw TCP printer on a free port of this host: it keeps what its connections send."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(('127.0.0.1', 0))
        self.server.listen(4)
        self.server.settimeout(0.2)
        self.port, self.data, self.done = self.server.getsockname()[1], b'', threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.done.is_set():
            try:
                connection, _ = self.server.accept()
            except socket.timeout:
                continue
            with connection:
                connection.settimeout(HANG_GUARD)
                while chunk := connection.recv(65536):
                    self.data += chunk

    def stop(self):
        self.done.set()
        self.thread.join(HANG_GUARD)
        self.server.close()
        return self.data.decode('latin-1')


def check_first_label(work):
    """docs/first-label.md's script, on every printer of its table, with the engine installed as
    the page says."""
    # The registry files of the test's own, which the page's install writes.
    os.environ['MARLO_REGISTRY_USER'] = os.path.join(work, 'user.reg.ini')
    os.environ['MARLO_REGISTRY_MACHINE'] = os.path.join(work, 'machine.reg.ini')
    steps = page_samples('docs/first-label.md', 'first-label-install').replace(' build ', f' {BUILD} ')
    r = tool('bash', '-euo', 'pipefail', '-c', steps.replace('~/marlo', work), cwd=SOURCE)
    check(r.returncode == 0, f'the install of the page: {r.stdout}{r.stderr}')
    folder = os.path.join(work, 'Marlo')
    script = os.path.join(work, 'first_label.py')
    with open(script, 'w', encoding='utf-8') as f:
        f.write(page_samples('docs/first-label.md', 'first-label'))
    shutil.copy(os.path.join(SOURCE, 'scripts', 'marlo_dbus.py'), work)
    marlou = os.path.join(folder, 'marlou')
    today = datetime.date.today().strftime('%d/%m/%Y')
    records = [('MRL-00001', 'Plum Jam'), ('MRL-00002', 'Fig Tart'), ('MRL-00003', 'Pear Cider')]
    more = [('MRL-09999', 'Sample, not for sale')] * 3

    def run(out, printer=None, output=None):
        args = [marlou, out] + ([printer] if printer else []) + ([output] if output is not None else [])
        r = tool('/usr/bin/python3', script, *args, timeout=2 * HANG_GUARD)
        check(r.returncode == 0, f'first_label.py {args[1:]}: {r.stdout}{r.stderr}')
        check(os.path.isfile(os.path.join(out, 'first.lab')), 'the label is saved')

    def check_pdf(pdf, labels, first_serial):
        pages = tool('pdftotext', '-layout', pdf, '-').stdout.split('\f')
        check(len(pages) - 1 == len(labels), f'{pdf}: {len(pages) - 1} pages')
        for n, (sku, name) in enumerate(labels):
            for expected in ('Marlo Foods', name, str(first_serial + n), today):
                check(expected in pages[n], f'{pdf} page {n + 1} lacks {expected!r}: {pages[n]!r}')
        found = decode_pdf(pdf, work)
        check(found == [sorted([f'CODE-128:{sku}', f'QR-Code:{sku}']) for sku, _ in labels], f'{pdf} reads {found}')

    # The page's commands: the PDF printer, the script's default, then a ZPL printer writing a
    # file, both into one folder.
    out = os.path.join(work, 'first')
    commands = page_samples('docs/first-label.md', 'first-label-commands')
    commands = commands.replace('~/marlo/Marlo/marlou', marlou).replace('/tmp/first', out)
    r = tool('bash', '-euo', 'pipefail', '-c', commands, cwd=work, timeout=4 * HANG_GUARD,
             env=dict(os.environ, PATH='/usr/bin:' + os.environ['PATH']))
    check(r.returncode == 0, f'the commands of the page: {r.stdout}{r.stderr}')
    check_pdf(os.path.join(out, 'labels.pdf'), records, 5001)
    check_pdf(os.path.join(out, 'labels-more.pdf'), more, 5004)

    # The ZPL printer: the printer's own barcodes and font, since it was chosen first.
    zpl = os.path.join(out, 'labels.zpl')
    for path, labels in ((zpl, records), (os.path.join(out, 'labels-more.zpl'), more)):
        with open(path, 'rb') as f:
            data = f.read().decode('latin-1')
        check(data.count('^XA') >= 1, f'{path} holds no label')
        for field in ('^BC', '^BQ', '^A0'):
            check(field in data, f'{path} lacks the printer field {field}')
        # The texts in 10 points: 28 dots high at 203 dots per inch.
        heights = {int(h) for h in re.findall(r'\^A0[NRIB],(\d+)', data)}
        check(heights and all(26 <= h <= 30 for h in heights), f'{path}: texts {heights} dots high')
        for sku, name in labels:
            check(sku in data and name in data, f'{path} lacks {sku} {name}')
    # Rendered by a ZPL renderer where one is installed (scripts/setup.sh), the printer's own
    # barcodes of the first label read back.
    renderer = os.path.join(BUILD, 'zplrender', 'node_modules')
    if shutil.which('node') and os.path.isdir(os.path.join(renderer, 'zpl-renderer-js')):
        with open(zpl, 'rb') as f:
            first = b'^XA' + f.read().split(b'^XA')[1]
        one = os.path.join(work, 'first.zpl')
        with open(one, 'wb') as f:
            f.write(first)
        r = tool('node', os.path.join(SOURCE, 'tests/engine/printing/zpl/render_zpl.cjs'), one,
                 os.path.join(work, 'first'), '8', '60', '40', env=dict(os.environ, NODE_PATH=renderer))
        check(r.returncode == 0, r.stderr)
        found = sorted(tool('zbarimg', '-q', os.path.join(work, 'first-0.png')).stdout.split())
        check(found == ['CODE-128:MRL-00001', 'QR-Code:MRL-00001'], f'the first ZPL label reads {found}')

    # The same model on the network: a printer of that name exists on FILE:, so the script adds
    # one on the port and chooses it by the name Add answers; run again, it chooses that one.
    printer = RawPrinter()
    port = printer.port
    try:
        # The second run leaves the output out: the labels go to the printer all the same.
        for n, output in enumerate(('', None)):
            run(os.path.join(work, f'net{n}'), f'ZPL 203,127.0.0.1:{port}', output)
    finally:
        data = printer.stop()
    written = sorted(os.listdir(os.path.join(work, 'net1')))
    check(written == ['first.lab', 'products.csv'], f'a network printer\'s run writes {written}')
    # Both runs print the same labels.
    half = data[:len(data) // 2]
    check('MRL-00003' in half and 'MRL-09999' in half and data == half * 2, f'the network printer got {data[:300]!r}')
    users = glob.glob(os.path.join(folder, 'System', 'Users', '*.INI'))
    with open(users[0], encoding='utf-8', errors='replace') as f:
        devices = f.read().split('[DEVICES]')[1].split('\n[')[0].splitlines()
    on_port = [line for line in devices if line.endswith(f',127.0.0.1:{port}')]
    check(on_port == [f'Copy of ZPL 203=zpl,ZPL 203,127.0.0.1:{port}'], f'the printers on the port: {on_port}')

    # A CUPS queue of a private print server: the queue prints (no output file).
    cups = CupsServer(work)
    try:
        cups.start()
        run(os.path.join(work, 'cups'), f'marlotest,capture:{cups.out}')
        deadline = time.monotonic() + HANG_GUARD
        while len(glob.glob(os.path.join(cups.out, 'job-*.pdf'))) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        jobs = sorted(glob.glob(os.path.join(cups.out, 'job-*.pdf')), key=lambda p: int(re.findall(r'\d+', p)[-1]))
        check(len(jobs) == 2, f'the queue got {jobs}')
        check_pdf(jobs[0], records, 5001)
        check_pdf(jobs[1], more, 5004)
    finally:
        cups.stop()
        os.environ.pop('CUPS_SERVER', None)


def check_trace_log(work):
    """The trace log read as docs/first-label.md says, after a call that fails."""
    folder = install(work)
    qn = os.path.join(folder, 'Qn.ini')
    with open(qn, 'rb') as f:
        text = f.read()
    check(b'DbgReport=0' in text, 'Qn.ini holds DbgReport=0')
    with open(qn, 'wb') as f:
        f.write(text.replace(b'DbgReport=0', b'DbgReport=1'))
    engine = start_engine(folder)
    pid = engine.process.pid
    doc = engine.client.root.get('ActiveDocument')
    missing = os.path.join(work, 'missing')
    check(not doc.get('DataBase').call('OpenASCII', f'{missing}.csv', f'{missing}.dsc'), 'a missing file opens')
    check(not doc.call('SaveAs', os.path.join(missing, 'a.lab')), 'a label is saved into a missing folder')
    # A name without an extension gets .lab, as the page says.
    check(doc.call('SaveAs', os.path.join(work, 'first')) and os.path.isfile(os.path.join(work, 'first.lab')),
          'SaveAs of a name without an extension writes NAME.lab')
    # Printers the Printer object cannot switch to: a model whose printer is on another port, and
    # a name that is no printer and no model.
    chooser = doc.get('Printer')
    check(chooser.call('SwitchTo', 'ZPL 203,FILE:'), 'the ZPL printer is chosen')
    refused = ('ZPL 203,127.0.0.1:9', 'No Such Printer,FILE:')
    for spec in refused:
        check(not chooser.call('SwitchTo', spec), f'{spec} is chosen')
    # Merges that fail: no source open, the ZPL printer on a port that refuses connections, the
    # PDF printer into a missing folder. Each leaves its reason, the driver's and the spooler's
    # own included.
    check(not doc.call('Merge', 1, 1, 0, 1, 1, ''), 'a merge without a source succeeds')
    doc.get('DocObjects').call('Add', 1, 'T').put('Value', 'x')
    csv = os.path.join(work, 'p.csv')
    with open(csv, 'w') as f:
        f.write('SKU\nA\n')
    check(doc.get('DataBase').call('OpenODBC', f'Type=ASCII;DataFile={csv}', ''), 'the CSV opens')
    closed = socket.socket()
    closed.bind(('127.0.0.1', 0))        # bound, never listening: connections are refused
    port = closed.getsockname()[1]
    system = engine.client.root.get('PrinterSystem')
    name = system.call('Add', 'ZPL 203', f'127.0.0.1:{port}')
    check(name and chooser.call('SwitchTo', f'{name},127.0.0.1:{port}'), 'the ZPL printer on the port is chosen')
    check(not doc.call('Merge', 1, 1, 0, 1, 1, ''), 'a merge to a refused port succeeds')
    closed.close()
    check(chooser.call('SwitchTo', 'Marlo PDF,PDF:'), 'the PDF printer is chosen')
    check(not doc.call('Merge', 1, 1, 0, 1, 1, os.path.join(missing, 'm.pdf')), 'a merge into a missing folder succeeds')
    check(engine.close() == 0, 'the engine ends')
    r = tool('bash', '-c', page_samples('docs/first-label.md', 'trace-log').replace('| less', ''),
             cwd=folder, env=dict(os.environ, pid=str(pid)))
    check(r.returncode == 0 and f'{missing}.csv' in r.stdout and f'{missing}/a.lab' in r.stdout, f'the trace log reads: {r.stdout[-2000:]}{r.stderr}')
    for spec in refused:
        check(f'SwitchTo : {spec} ' in r.stdout, f'the trace log says nothing of {spec}: {r.stdout[-2000:]}')
    for reason in ('no data source is open', f'127.0.0.1:{port}: cannot connect: Connection refused',
                   f'printing cannot go on. {missing}/m.pdf.part: No such file or directory'):
        check(reason in r.stdout, f'the trace log lacks {reason!r}: {r.stdout[-3000:]}')
    check('\0' not in r.stdout, 'the trace log read as the page says holds a NUL character')


def help_options(option='--help'):
    r = tool(os.path.join(BUILD, 'apps', 'marlou'), option)
    check(r.returncode == 0, f'marlou {option}: {r.stderr}')
    return r.stdout


def check_marlou_synopsis(work):
    """Every option of the synopses of marlou is one of the program's own, and every option of
    the program is in the README's synopsis."""
    # The options of the help's option lines (an option named only in its prose is not listed).
    have = set(re.findall(r'^ +(?:-\w, )?(--[a-z][a-z-]+)', help_options(), re.MULTILINE))
    for page, text in samples('marlou-synopsis').items():
        for line in text.splitlines():
            check(line.startswith('marlou '), f'{page}: {line!r} is not a command line of marlou')
        named = set(re.findall(r'(--[a-z][a-z-]+)', text))
        check(named <= have, f'{page} names options marlou does not have: {sorted(named - have)}')
        if page == 'README.md':
            check(have <= named, f'README.md leaves out options of marlou: {sorted(have - named)}')
    # --help-all is the help with the options of every Qt program.
    check('-platform' not in help_options() and '-platform' in help_options('--help-all'),
          'marlou --help-all lists no Qt options')


def check_service_file(work):
    with open(os.path.join(BUILD, 'dbus-1', 'services', 'org.marlo.Engine.service'), encoding='utf-8') as f:
        built = f.read()
    sample = page_samples('docs/automation.md', 'service-file')
    for line in sample.splitlines():
        if line.startswith('Exec='):
            args = line.split()[1:]
            check(' '.join(args) in built, f'the build\'s service file does not start {args}: {built}')
        else:
            check(line in built.splitlines(), f'the build\'s service file lacks {line!r}: {built}')


# What a Python sample of the pages takes as given: the client of scripts/marlo_dbus.py.
CLIENT_PROLOGUE = f'import sys\nsys.path.insert(0, {os.path.join(SOURCE, "scripts")!r})\nfrom marlo_dbus import Engine\n'


def check_python_clients(work):
    """The three Python examples of docs/automation.md, with their placeholder paths replaced by
    the installed engine and its sample files."""
    folder = install(work)
    samples_folder = os.path.join(folder, 'Samples')
    label = os.path.join(samples_folder, 'product.lab')
    out = os.path.join(work, 'out')
    os.makedirs(out)
    examples = page_blocks('docs/automation.md', 'python-clients')
    check(len(examples) == 3, 'three Python examples')
    for n, example in enumerate(examples):
        for placeholder, real in (('/opt/marlo/marlou', os.path.join(folder, 'marlou')),
                                  ('/labels/a.lab', label), ('/labels/product.lab', label),
                                  ('/data/products.csv', os.path.join(samples_folder, 'products.csv')),
                                  ('/data/products.dsc', os.path.join(samples_folder, 'products.dsc')),
                                  ('/out/labels.zpl', os.path.join(out, 'labels.zpl'))):
            example = example.replace(placeholder, real)
        # The first two take the address of a running engine, as its first line gives it; the
        # third starts its own.
        address = start_engine(folder).address if n < 2 else ''
        r = tool('/usr/bin/python3', '-c', CLIENT_PROLOGUE + f'address = {address!r}\n' + example, timeout=2 * HANG_GUARD)
        check(r.returncode == 0, f'the example failed: {r.stderr}\n{example}')
    with open(os.path.join(out, 'labels.zpl'), 'rb') as f:
        check(f.read().count(b'^XA') == 100, 'the merge printed 100 labels')
    for engine in ENGINES:
        check(engine.close(timeout=HANG_GUARD) == 0, 'an engine ends')


def check_collection_walk(work):
    """The walk of a collection in docs/automation.md lists the sample label's variables; the
    collection's _NewEnum answers the error the page names."""
    from marlo_dbus import CallError
    folder = install(work)
    label = os.path.join(folder, 'Samples', 'product.lab')
    walk = page_samples('docs/automation.md', 'collection-walk').replace('/opt/marlo/marlou', os.path.join(folder, 'marlou'))
    r = tool('/usr/bin/python3', '-c', CLIENT_PROLOGUE + walk.replace('/labels/product.lab', label), timeout=2 * HANG_GUARD)
    check(r.returncode == 0, f'the walk failed: {r.stderr}\n{walk}')
    engine = start_engine(folder)
    variables = engine.client.root.call('OpenDocument', label, True).get('Variables')
    names = [variables.call('Item', n).get('Name') for n in range(1, variables.get('Count') + 1)]
    try:
        variables.get('_NewEnum')
        answer = 'an answer'
    except CallError as e:
        answer = e.name
    engine.close()
    check(names and r.stdout.splitlines() == names, f'the walk printed {r.stdout!r}, the label has {names}')
    check(answer == 'BadValue', f'_NewEnum over D-Bus gives {answer}')


def check_gdbus_shell(work):
    folder = install(work)
    # marlo-client starts the marlou beside it: the installed one.
    shutil.copy(os.path.join(BUILD, 'apps', 'marlo-client'), folder)
    script = page_samples('docs/automation.md', 'gdbus-shell')
    env = dict(os.environ, PATH=folder + ':' + os.environ['PATH'])
    r = tool('bash', '-euo', 'pipefail', '-c', script, env=env)
    check(r.returncode == 0 and 'OpenDocument(' in r.stdout and re.search(r'\(\d+,\)', r.stdout),
          f'the gdbus example: {r.stdout[-1500:]}{r.stderr}')
    # Each marlo-client call is a connection of its own: an object a call was handed is no
    # object of the next one, and the client says so.
    r = tool('bash', '-euo', 'pipefail', '-c', 'a=$(marlo-client start); marlo-client call "$a" /root GetActiveDocument; '
             'marlo-client call "$a" /obj/1 GetName || true', env=env)
    check('UnknownObject' in r.stderr, f'a later call on a path of an earlier one: {r.stdout}{r.stderr}')


def check_placewise_shell(work):
    install(work)
    env = dict(os.environ, PATH=os.path.join(BUILD, 'apps') + ':' + os.environ['PATH'])
    r = tool('bash', '-euo', 'pipefail', '-c', page_samples('docs/placewise.md', 'placewise-shell'), env=env)
    check(r.returncode == 0 and r.stdout.startswith("('"), f'the placewise example: {r.stdout}{r.stderr}')


def check_descriptor(work):
    """The descriptor sample of docs/merge-files.md reads a data file of its layout."""
    folder = install(work)
    dsc, data = os.path.join(work, 'products.dsc'), os.path.join(work, 'products.txt')
    with open(dsc, 'w', encoding='utf-8') as f:
        f.write(page_samples('docs/merge-files.md', 'descriptor'))
    with open(data, 'w', encoding='cp1252') as f:
        f.write('A-1;Crème brûlée;4.50\nA-2;"Say ""hi""; ok";1\n')
    engine = start_engine(folder)
    doc = engine.client.root.get('ActiveDocument')
    variables = doc.get('Variables')
    for field in ('CODE', 'NAME', 'PRICE'):
        variables.call('Add', 7, field)
    check(doc.get('DataBase').call('OpenASCII', data, dsc), 'OpenASCII opens the sample descriptor')
    first = [variables.call('Item', n).get('Value') for n in ('CODE', 'NAME', 'PRICE')]
    doc.get('DataBase').call('MoveNext')
    second = [variables.call('Item', n).get('Value') for n in ('CODE', 'NAME', 'PRICE')]
    engine.close()
    check(first == ['A-1', 'Crème brûlée', '4.50'] and second == ['A-2', 'Say "hi"; ok', '1'], f'{first} {second}')


def check_query_file(work):
    """The query-file sample of docs/merge-files.md opens on an SQLite data source named as in it."""
    folder = install(work)
    drivers = glob.glob('/usr/lib/*/odbc/libsqlite3odbc.so')
    check(drivers and shutil.which('sqlite3'), 'the SQLite ODBC driver and sqlite3 are installed')
    db = os.path.join(work, 'stock.db')
    tool('sqlite3', db, 'CREATE TABLE products(code TEXT, name TEXT, price REAL);'
         "INSERT INTO products VALUES ('B-2','Pear',2.5),('A-1','Plum',1.25),('C-3','Free',0);")
    with open(os.path.join(work, 'odbc.ini'), 'w') as f:
        f.write(f'[Warehouse]\nDriver={drivers[0]}\nDatabase={db}\n')
    with open(os.path.join(work, 'odbcinst.ini'), 'w') as f:
        f.write('')
    os.environ.update(ODBCINI=os.path.join(work, 'odbc.ini'), ODBCSYSINI=work)
    qnq = os.path.join(work, 'stock.qnq')
    with open(qnq, 'w', encoding='utf-8') as f:
        f.write(page_samples('docs/merge-files.md', 'query-file'))
    engine = start_engine(folder)
    doc = engine.client.root.get('ActiveDocument')
    variables = doc.get('Variables')
    for field in ('code', 'name'):
        variables.call('Add', 7, field)
    opened = doc.get('DataBase').call('OpenQuery', qnq)
    values = [variables.call('Item', 'code').get('Value')]
    doc.get('DataBase').call('MoveNext')
    values.append(variables.call('Item', 'code').get('Value'))
    engine.close()
    check(opened and values == ['A-1', 'B-2'], f'OpenQuery {opened}, codes {values}')


def check_ascii_connection(work):
    """The ASCII connection text of docs/merge-files.md, with files of those names."""
    folder = install(work)
    text = page_samples('docs/merge-files.md', 'ascii-connection').strip()
    with open(os.path.join(work, 'products.dsc'), 'w') as f:
        f.write('[Format]\nSeparator=Semicolon\nHeader=1\n')
    with open(os.path.join(work, 'products.txt'), 'w') as f:
        f.write('CODE;NAME\nA-1;Plum\n')
    text = text.replace('DscFile=', f'DscFile={work}/').replace('DataFile=', f'DataFile={work}/')
    engine = start_engine(folder)
    doc = engine.client.root.get('ActiveDocument')
    doc.get('Variables').call('Add', 7, 'NAME')
    opened = doc.get('DataBase').call('OpenODBC', text, '')
    value = doc.get('Variables').call('Item', 'NAME').get('Value')
    engine.close()
    check(opened and value == 'Plum', f'OpenODBC {text}: {opened}, {value!r}')


def check_devices_def(work):
    """The sample of docs/devices-def.md is the file the product ships."""
    with open(os.path.join(SOURCE, 'product', 'Devices', 'DEVICES.DEF'), encoding='utf-8-sig') as f:
        shipped = f.read().replace('\r\n', '\n').strip()
    check(page_samples('docs/devices-def.md', 'devices-def').strip() == shipped, f'the product ships {shipped!r}')


def check_user_rights(work):
    """The rights file of docs/user-rights.md, with this station's user in alice's place, then in
    bob's: alice adds an object and her changes mark the document modified (34, 53 and 54
    allowed); bob's mask refuses adding one (34)."""
    import pwd
    folder = install(work)
    user = pwd.getpwuid(os.geteuid()).pw_name
    sample = page_samples('docs/user-rights.md', 'user-rights')
    for who, allowed in (('alice', True), ('bob', False)):
        with open(os.path.join(folder, 'UserRights.ini'), 'w', encoding='utf-8') as f:
            f.write(sample.replace(f'\n{who}=', f'\n{user}='))
        engine = start_engine(folder)
        doc = engine.client.root.get('ActiveDocument')
        added = doc.get('DocObjects').call('Add', 1, 'Added')
        modified = doc.get('IsModified')
        engine.close()
        check((added is not None) == allowed, f'{who}: adding an object answers {added}')
        check(bool(modified) == allowed, f'{who}: the document is modified: {modified}')


def check_thermal_ports(work):
    """The thermal printer on FILE: of docs/printers.md writes the file its print names."""
    folder = install(work)
    engine = start_engine(folder)
    app = engine.client.root
    sample = page_samples('docs/printers.md', 'thermal-ports').replace('/tmp/', work + '/')
    exec(sample, {'app': app, 'doc': app.get('ActiveDocument')})
    check(engine.close() == 0, 'the engine ends')
    with open(os.path.join(work, 'labels.zpl'), 'rb') as f:
        data = f.read()
    check(data.count(b'^XA') == 1, f'the file holds {data[:300]!r}')


def check_device_output(work):
    """docs/printers.md on a device named as the output file: the PDF printer refuses it, the
    ZPL printer writes into it."""
    engine = start_engine(install(work))
    app = engine.client.root
    exec(page_samples('docs/printers.md', 'device-output'), {'app': app, 'doc': app.get('ActiveDocument')})
    check(engine.close() == 0, 'the engine ends')


def check_open_run(work):
    """docs/first-label.md's merge into a run a PrintLabel left open: one file with every label."""
    engine = start_engine(install(work))
    doc = engine.client.root.get('ActiveDocument')
    doc.get('Variables').call('Add', 7, 'SKU')
    text = doc.get('DocObjects').call('Add', 1, 'Sku')
    text.put('VariableName', 'SKU')
    text.get('Font').put('Name', 'DejaVu Sans')
    csv = os.path.join(work, 'p.csv')
    with open(csv, 'w') as f:
        f.write('SKU\nREC-1\nREC-2\n')
    check(doc.get('DataBase').call('OpenODBC', f'Type=ASCII;DataFile={csv}', ''), 'the CSV opens')
    exec(page_samples('docs/first-label.md', 'open-run').replace('/tmp/', work + '/'), {'doc': doc})
    check(engine.close() == 0, 'the engine ends')
    check(not os.path.exists(os.path.join(work, 'd.pdf')), 'the merge wrote a file of its own')
    pages = tool('pdftotext', os.path.join(work, 'c.pdf'), '-').stdout.split('\f')[:-1]
    check(len(pages) == 3 and 'REC-1' in pages[1] and 'REC-2' in pages[2], f'the open run\'s file holds {pages}')


def check_kept_collection(work):
    """docs/automation.md's collection kept over Close: empty, then the next label's; its
    variable gone (1507)."""
    from marlo_dbus import CallError
    folder = install(work)
    label = os.path.join(folder, 'Samples', 'product.lab')
    engine = start_engine(folder)
    app = engine.client.root
    scope = {'doc': app.call('OpenDocument', label, False)}
    exec(page_samples('docs/automation.md', 'kept-collection'), scope)
    try:
        answer = scope['first'].get('Name')
    except CallError as e:
        answer = e.text
    app.call('OpenDocument', label, False)
    count = scope['variables'].get('Count')
    engine.close()
    check('1507' in str(answer), f'a variable of the closed document answers {answer!r}')
    check(count > 0, f'the kept collection lists {count} variables of the next label')


def check_database_kind(work):
    """docs/variables.md: a variable added as a database variable reads 7 once its source is open."""
    engine = start_engine(install(work))
    with open(os.path.join(work, 'products.csv'), 'w') as f:
        f.write('SKU,NAME\nA-1,Plum\n')
    sample = page_samples('docs/variables.md', 'database-kind').replace('/tmp/', work + '/')
    exec(sample, {'doc': engine.client.root.get('ActiveDocument')})
    check(engine.close() == 0, 'the engine ends')


def check_databar_stacked(work):
    """docs/printers.md's GS1 DataBar Stacked goes to the ZPL printer as its own symbol."""
    engine = start_engine(install(work))
    doc = engine.client.root.get('ActiveDocument')
    check(doc.get('Printer').call('SwitchTo', 'ZPL 203,FILE:'), 'the ZPL printer is chosen')
    exec(page_samples('docs/printers.md', 'databar-stacked'), {'doc': doc})
    out = os.path.join(work, 'stacked.zpl')
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, out) and doc.call('FormFeed'), 'the label prints')
    check(engine.close() == 0, 'the engine ends')
    with open(out, encoding='latin-1') as f:
        data = f.read()
    check(re.search(r'\^BR[NRIB],3,[^\^]*\^FH\^FD0123456789012\^FS', data), f'the stacked symbol goes out as {data[:400]!r}')


def check_always_none(work):
    """The getters docs/object-model.md marks "always none" answer no object on live objects of
    each class, and docs/automation.md's sample holds."""
    with open(os.path.join(SOURCE, 'docs', 'object-model.md'), encoding='utf-8') as f:
        reference = f.read()
    marked, name = {}, None
    for line in reference.splitlines():
        if line.startswith('### '):
            name = line[4:].strip()
        elif name and 'always none' in line:
            marked.setdefault(name, []).append(re.search(r'\| `(\w+)`', line).group(1))
    engine = start_engine(install(work))
    app = engine.client.root
    doc = app.get('ActiveDocument')
    exec(page_samples('docs/automation.md', 'always-none'), {'doc': doc})
    variables = doc.get('Variables')
    objects = doc.get('DocObjects')
    live = {'ILabelDoc': doc, 'COLEOptions': app.get('Options'), 'CImportField': variables.call('Add', 0, 'V'),
            'CCounterField': variables.call('Add', 1, 'C'), 'CDrawText': objects.call('Add', 1, 'T'),
            'IVariableFieldManager': variables, 'CFormat': doc.get('Format')}
    answers = {(cls, member): obj.get(member) for cls, obj in live.items() for member in marked.get(cls, [])}
    engine.close()
    for cls in live:
        check('Application' in marked.get(cls, []), f'{cls}.Application is not marked always none')
    for cls in ('ILabelDoc', 'COLEOptions', 'CImportField'):
        check('Parent' in marked[cls], f'{cls}.Parent is not marked always none')
    check(all(a is None for a in answers.values()), f'marked always none but answered: {answers}')


def check_formula(work):
    """The first formula of docs/formula-language.md, in a formula variable of a label."""
    folder = install(work)
    expression = page_samples('docs/formula-language.md', 'formula').strip()
    engine = start_engine(folder)
    variables = engine.client.root.get('ActiveDocument').get('Variables')
    lot = variables.call('Add', 0, 'Lot No')
    formula = variables.call('Add', 4, 'Code')
    formula.put('Expression', expression)
    check(formula.get('Test'), f'the formula {expression} is refused')
    values = []
    for value in ('ab12', ''):
        lot.put('Value', value)
        values.append(formula.get('Value'))
    engine.close()
    check(re.fullmatch(r'AB12-\d{4}', values[0] or '') and re.fullmatch(r'NO LOT-\d{4}', values[1] or ''),
          f'{expression} gives {values}')


CHECKS = {
    'formula': check_formula, 'thermal-ports': check_thermal_ports,
    'device-output': check_device_output, 'open-run': check_open_run,
    'kept-collection': check_kept_collection, 'database-kind': check_database_kind,
    'databar-stacked': check_databar_stacked, 'always-none': check_always_none,
    'first-label': check_first_label, 'trace-log': check_trace_log, 'marlou-synopsis': check_marlou_synopsis,
    'service-file': check_service_file, 'python-clients': check_python_clients, 'gdbus-shell': check_gdbus_shell,
    'collection-walk': check_collection_walk,
    'placewise-shell': check_placewise_shell, 'descriptor': check_descriptor, 'query-file': check_query_file,
    'ascii-connection': check_ascii_connection, 'devices-def': check_devices_def, 'user-rights': check_user_rights,
}


# Marks whose blocks a check of another name runs.
RUN_WITH = {'first-label-commands': 'first-label', 'first-label-install': 'first-label'}


def on_hang(signum, frame):
    raise AssertionError(f'hang guard: the check did not end within {WHOLE_GUARD} s')


def main():
    signal.signal(signal.SIGALRM, on_hang)
    signal.alarm(WHOLE_GUARD)
    os.environ['QT_QPA_PLATFORM'] = 'offscreen'
    with tempfile.TemporaryDirectory() as work:
        try:
            (check_marks if CHECK == 'marks' else CHECKS[CHECK])(work)
        finally:
            for engine in ENGINES:
                if engine.process.poll() is None:
                    engine.process.kill()
                    engine.process.wait()
    print(f'{CHECK}: passed')


if __name__ == '__main__':
    try:
        main()
    except AssertionError as e:
        print(f'FAILED: {e}')
        sys.exit(1)
