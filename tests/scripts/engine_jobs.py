"""Whole jobs of the real engine program over D-Bus, driven by a foreign client (Python, jeepney).

Usage: engine_jobs.py SOURCE_DIR BUILD_DIR CASE, CASE one of
  run_job     the job of scripts/run.sh: the sample label merged with its 100 records, printed to
              the PDF file printer and to the ZPL driver's file port; every label's texts, serial,
              date, barcodes and picture checked in both files
  whole_job   create, open, set variables, print to PDF, a sink cancelling in event 3, save, close
  hangup      the client hangs up in the middle of a long print: the run ends, the label file's
              share locks go, the engine exits 0
  typed       the example of docs/automation.md through dbus-next, with the typed interface names
              read from introspection and arguments given by the names it tells (no argument is
              numbered): each class has an interface of its own, a typed call naming
              another one fails, and an object the engine deleted answers 1507 to typed calls too
  flood       a client floods the engine with calls and hangs up unread: the engine program's
              size returns within 20 % of before, it serves on and exits 0
  callbacks   a sink that opens another label from inside the event DocObjects.Add fires is refused
              and the Add ends; a FIFO as label and a FIFO or a folder as print output fail at
              once and stay as they were; the engine answers and exits 0
  printer_order the sample label merged in engines of their own to the PDF printer and to the
              ZPL file port, each opened on the one and printed on the other and opened and printed
              on the same: a printer's output is the same bytes whatever printer the label was on
              before (the PDF's creation date aside)
  fifo_cancel a print to the ZPL printer into a FIFO nobody reads: a second client's Cancel
              sent meanwhile is answered and ends the driver's wait for the FIFO before its
              time-out, the FIFO stays; the engine then prints to a file, and SIGTERM during a
              second such print ends the wait and the engine with 0
  stock_pages PrintLabel runs of four stocks into one PDF (a page of two labels in rows left
              open with one, the same paper with two labels in columns, then 50 x 100 mm, then
              100 x 50 mm) and A4 paper in landscape: each label is on a page of its own, whole
  stop_open_run a label left printed into a FIFO nobody reads (its run open) when SIGTERM comes:
              the shut-down ends the run without waiting for the FIFO, the engine exits 0
  switch_lost_run a run left open on the ZPL printer whose output cannot be written (/dev/full)
              when the label switches to the PDF printer: the switch answers TRUE (the PDF
              printer is chosen) and the trace says the run was not printed, and why
  empty_barcode a merge of records one of which leaves a printer barcode empty, on the ZPL printer
              and on the PNG printer: both answer success, the empty record's label has no
              barcode, every other label its own
  empty_then_pdf a ZPL merge that ends on a record leaving its printer barcode empty, then the
              label switched to the PDF printer and merged from other records: every label
              carries its barcode
  pof_record  the print output file of a ZPL label whose printer barcode and printer-font text
              show a data file's field, moved on from a record that leaves them empty, then
              after a print and a move to the next: each file carries the current record's
              value, as PrintLabel prints it
Each engine runs from a product folder installed into a temporary folder (scripts/install-product.sh).
Exits 0 when the case holds, else says why and exits 1.
"""
import datetime
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD, CASE = sys.argv[1:4]
sys.path.insert(0, os.path.join(SOURCE, 'scripts'))
import make_sample_label as sample  # noqa: E402
from marlo_dbus import OBJ, CallError, Engine  # noqa: E402

HANG_GUARD = 60   # seconds any one step may take before the test gives up on it
WHOLE_GUARD = 240  # seconds the whole case may take
ENGINES = []      # every engine started, ended when the case ends whatever happened


def start_engine(install_folder, stderr=None):
    engine = Engine.start([os.path.join(install_folder, 'marlou')], stderr=stderr)
    ENGINES.append(engine)
    return engine


def on_hang(signum, frame):
    raise AssertionError(f'hang guard: the case did not end within {WHOLE_GUARD} s')
PDF_PRINTER = 'Marlo PDF,PDF:'


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def install(work):
    """The product folder and the engine program in WORK/Marlo, with a registry of WORK's own."""
    subprocess.run(['bash', '-c', 'source "$0"; install_product "$1" "$2"',
                    os.path.join(SOURCE, 'scripts', 'install-product.sh'), BUILD, work], check=True)
    os.environ['MARLO_REGISTRY_USER'] = os.path.join(work, 'user.reg.ini')
    os.environ['MARLO_REGISTRY_MACHINE'] = os.path.join(work, 'machine.reg.ini')
    os.environ['QT_QPA_PLATFORM'] = 'offscreen'
    return os.path.join(work, 'Marlo')


def tool(*command, **kw):
    return subprocess.run(command, capture_output=True, text=True, timeout=HANG_GUARD, **kw)


def decode(png):
    """The symbols zbarimg reads in a picture, as 'FORMAT:text' lines."""
    return sorted(tool('zbarimg', '-q', png).stdout.split())


def symbols_of(n):
    sku, _, _, link = sample.record(n)
    return sorted([f'CODE-128:{sku}', f'QR-Code:{link}'])


def run_job(work, install_folder):
    out = os.path.join(work, 'out')
    samples = os.path.join(install_folder, 'Samples')
    job = tool('/usr/bin/python3', os.path.join(SOURCE, 'scripts', 'run_job.py'),
               os.path.join(install_folder, 'marlou'), os.path.join(samples, 'product.lab'),
               os.path.join(samples, 'products.csv'), out)
    check(job.returncode == 0, f'run_job failed: {job.stdout}{job.stderr}')
    pdf, zpl = os.path.join(out, 'product.pdf'), os.path.join(out, 'product.zpl')
    check(f'PDF: {pdf}' in job.stdout and f'ZPL: {zpl}' in job.stdout, job.stdout)
    check(re.search(r'run: 100 labels merged from products.csv: PDF 100 pages, ZPL 100 labels, [0-9.]+ s',
                    job.stdout), job.stdout)
    today = datetime.date.today().isoformat()

    # The PDF: one page a record, each with the record's texts, its serial and today's date.
    check(re.search(r'^Pages:\s+100$', tool('pdfinfo', pdf).stdout, re.M), 'PDF pages')
    pages = tool('pdftotext', '-layout', pdf, '-').stdout.split('\f')
    for n in range(1, sample.RECORDS + 1):
        _, name, price, _ = sample.record(n)
        text = pages[n - 1]
        for expected in (name, price, str(sample.FIRST_SERIAL + n - 1), today, sample.record(n)[0]):
            check(expected in text, f'page {n} lacks {expected!r}: {text!r}')
    # Barcodes read back from rendered pages, first and last.
    for n in (1, sample.RECORDS):
        tool('pdftoppm', '-f', str(n), '-l', str(n), '-r', '300', '-png', pdf, os.path.join(work, 'page'))
        png = [f for f in os.listdir(work) if f.startswith('page') and f.endswith('.png')]
        found = decode(os.path.join(work, png[0]))
        os.remove(os.path.join(work, png[0]))
        check(found == symbols_of(n), f'page {n} reads {found}')

    # The ZPL file: one label a record, each with the logo's picture at its place (2 x 2 mm from
    # the corner at 8 dots a millimetre) and drawings of its own.
    with open(zpl, 'rb') as f:
        labels = [b'^XA' + part for part in f.read().split(b'^XA')[1:]]
    check(len(labels) == sample.RECORDS, f'{len(labels)} ZPL labels')
    for n, label in enumerate(labels, 1):
        check(label.rstrip().endswith(b'^XZ'), f'ZPL label {n} is not closed')
        check(b'^FO24,24^GFA' in label, f'ZPL label {n} lacks the picture')
    check(len(set(labels)) == sample.RECORDS, 'ZPL labels repeat')
    # Rendered by a ZPL renderer where one is installed (scripts/setup.sh), the barcodes of the
    # first and the last label read back.
    renderer = os.path.join(BUILD, 'zplrender', 'node_modules')
    if shutil.which('node') and os.path.isdir(os.path.join(renderer, 'zpl-renderer-js')):
        for n in (1, sample.RECORDS):
            one = os.path.join(work, f'label{n}.zpl')
            with open(one, 'wb') as f:
                f.write(labels[n - 1])
            r = tool('node', os.path.join(SOURCE, 'tests/engine/printing/zpl/render_zpl.cjs'), one,
                     os.path.join(work, f'label{n}'), '8', '100', '60', env=dict(os.environ, NODE_PATH=renderer))
            check(r.returncode == 0, r.stderr)
            found = decode(os.path.join(work, f'label{n}-0.png'))
            check(found == symbols_of(n), f'ZPL label {n} reads {found}')
    else:
        print('the ZPL renderer is not installed: ZPL labels not rendered')


def whole_job(work, install_folder):
    samples = os.path.join(install_folder, 'Samples')
    label = os.path.join(work, 'job.lab')
    shutil.copy(os.path.join(samples, 'product.lab'), label)
    engine = start_engine(install_folder)
    c = engine.client
    app = c.root
    doc = app.call('OpenDocument', label, False)
    check(doc is not None and doc.get('FullName') == label, 'the label opened')
    printer = doc.get('Printer')
    if printer.get('FullName') != PDF_PRINTER:
        check(printer.call('SwitchTo', PDF_PRINTER), 'switched to the PDF printer')

    # Variables set at once from a 2-D array (nested arrays), a null and an empty string among
    # the values; read back as a 2-D array.
    null_string = ('(qv)', (8, ('y', 0)))
    check(doc.call('WriteVariables', [['NAME', 'Client Jam'], ['PRICE', null_string], ['SKU', ''],
                                      ['NOSUCH', 'x']]) == 3, 'three variables set')
    values = {name: value for name, value in doc.call('ReadVariables', 5)}
    check(values.get('NAME') == 'Client Jam' and values.get('PRICE') == '' and values.get('SKU') == '',
          f'values read back {values}')
    doc.get('Variables').call('Item', 'LINK').put('Value', 'https://example.com/client')
    # A by-reference answer: the device mode comes back in the argument the client passed.
    size = printer.call('GetDevMode', None)
    _, args = c.call(printer.path, OBJ, 'Invoke', 'iqav', (printer.dispid('GetDevMode'), 1, [('i', 0)]))
    check(size > 0 and len(args[0][1]) == size, f'device mode of {size} bytes by reference: {args[0]}')
    # Given back as a D-Bus byte array, the device mode is taken: the paper width written into
    # it (bytes 82-83 of the block) is what the printer's device mode then holds.
    block = bytearray(b & 0xFF for b in c.from_variant(args[0]))
    width = bytes(block[82:84])
    block[82:84] = (0x1234).to_bytes(2, 'little')
    check(printer.call('SetDevMode', ('ay', bytes(block))) == size, 'the device mode set')
    _, args = c.call(printer.path, OBJ, 'Invoke', 'iqav', (printer.dispid('GetDevMode'), 1, [('i', 0)]))
    again = bytes(b & 0xFF for b in c.from_variant(args[0]))
    check(again[82:84] == (0x1234).to_bytes(2, 'little'), f'the paper width taken: {again[82:84].hex()}')
    block[82:84] = width
    check(printer.call('SetDevMode', ('ay', bytes(block))) == size, 'the device mode set back')

    # Printed to PDF: two labels of the values set.
    pdf = os.path.join(work, 'client.pdf')
    check(doc.call('PrintLabel', 2, 1, 0, 1, 1, pdf) and doc.call('FormFeed'), 'printed')
    text = tool('pdftotext', pdf, '-').stdout
    check(text.count('Client Jam') == 2, f'the PDF shows the values: {text!r}')

    # A sink that cancels in event 3 ends the merge: event 4 says aborted, no file is left.
    app.put('EnableEvents', True)
    seen = []

    def sink(dispid, args):
        seen.append(dispid)
        if dispid == 3 and seen.count(3) == 20:
            args[1] = ('n', 1)
        return args

    cookie = c.advise(doc, sink)
    check(doc.get('DataBase').call('OpenASCII', os.path.join(samples, 'products.csv'),
                                   os.path.join(samples, 'products.dsc')), 'the CSV opened')
    cancelled = os.path.join(work, 'cancelled.pdf')
    check(doc.call('Merge', 1, 1, 0, 1, 1, cancelled) == 0, 'the cancelled merge answers FALSE')
    check(seen.count(3) == 20 and seen[0] == 2 and seen[-1] == 4, f'events {seen}')
    check(not os.path.exists(cancelled), 'a cancelled run leaves no file')
    c.unadvise(doc, cookie)

    # Saved under another name and closed; the saved label opens again with what was added.
    note = doc.get('DocObjects').call('Add', 1, 'ClientNote')
    note.put('Value', 'added by a client')
    saved = os.path.join(work, 'saved.lab')
    check(doc.call('SaveAs', saved) and os.path.getsize(saved) > 0, 'saved')
    check(doc.call('Close', False), 'closed')
    again = app.call('OpenDocument', saved, True)
    check(again.get('DocObjects').call('Item', 'ClientNote').get('Value') == 'added by a client',
          'the saved label keeps the text added')
    status = engine.close(timeout=HANG_GUARD)
    check(status == 0, f'the engine ended with {status}')


def share_locks(path):
    inode = os.stat(path).st_ino
    with open('/proc/locks') as f:
        return [line for line in f if re.search(rf':{inode} ', line)]


def hangup(work, install_folder):
    samples = os.path.join(install_folder, 'Samples')
    label = os.path.join(work, 'locked.lab')
    shutil.copy(os.path.join(samples, 'product.lab'), label)
    engine = start_engine(install_folder)
    c = engine.client
    doc = c.root.call('OpenDocument', label, False)
    check(share_locks(label), 'the open label holds its share locks')
    check(doc.get('DataBase').call('OpenASCII', os.path.join(samples, 'products.csv'),
                                   os.path.join(samples, 'products.dsc')), 'the CSV opened')
    printer = doc.get('Printer')
    if printer.get('FullName') != PDF_PRINTER:
        check(printer.call('SwitchTo', PDF_PRINTER), 'switched to the PDF printer')
    # 100 records of 500 labels each: minutes of work, no event sink. The client hangs up while
    # the engine prints; the answer it never reads would be sent to nobody.
    output = os.path.join(work, 'long.pdf')
    merge = doc.dispid('Merge')
    c.send(doc.path, OBJ, 'Invoke', 'iqav', (merge, 1, [('i', 500), ('i', 1), ('i', 0), ('i', 1), ('i', 1),
                                                          ('s', output)]))
    time.sleep(1.0)
    check(engine.process.poll() is None, 'the engine prints')
    # Another client is told the engine is busy, and its Cancel would be served.
    other = type(c)(engine.address, timeout=HANG_GUARD)
    try:
        other.root.get('Count')
        raise AssertionError('a call answered during the print run')
    except CallError as e:
        check(e.name == 'Busy', f'busy: {e}')
    other.hang_up()
    started = time.monotonic()
    status = engine.close(timeout=HANG_GUARD)
    took = time.monotonic() - started
    check(status == 0, f'the engine ended with {status} after the hang-up')
    check(took < 30, f'the engine took {took:.1f} s to end')
    check(not share_locks(label), 'the label file is unlocked')
    check(not os.path.exists(output), 'the cancelled run left its file')


def rss_kib(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise AssertionError('no VmRSS of the engine')


def flood(work, install_folder):
    """A second client sends calls with 60 KB answers without reading any and hangs up: the
    engine program, which keeps freed memory for its own speed, gives what that client cost back
    (its size returns within 20 % of before), serves on and exits 0 when its last client goes."""
    import socket
    from jeepney import DBusAddress, new_method_call
    engine = start_engine(install_folder)
    c = engine.client
    pid = engine.process.pid
    if 'asan' in open(f'/proc/{pid}/maps').read():
        print('flood: the sanitizer keeps freed memory aside; sizes say nothing')
        return
    big = 'x' * 60000
    open_document = c.root.dispid('OpenDocument')
    for _ in range(200):
        c.call('/root', OBJ, 'Invoke', 'iqav', (open_document, 1, [('s', big[:4000]), ('b', False)]))
    before = rss_kib(pid)
    flooder = type(c)(engine.address, timeout=HANG_GUARD)
    sock = flooder.conn.sock
    sock.setblocking(False)
    call = new_method_call(DBusAddress('/root', bus_name='org.marlo.Engine', interface=OBJ), 'Invoke', 'iqav',
                           (open_document, 1, [('s', big), ('b', False)]))
    sent, serial, pending, blocked_since = 0, 1, b'', None
    deadline = time.monotonic() + 30   # hang guard: the engine holds such a client back at once
    while time.monotonic() < deadline:
        if not pending:
            serial += 1
            pending = call.serialise(serial=serial)
        try:
            n = sock.send(pending)
            sent, pending, blocked_since = sent + n, pending[n:], None
        except BlockingIOError:
            blocked_since = blocked_since or time.monotonic()
            if time.monotonic() - blocked_since > 1:
                break   # the engine holds the client back
            time.sleep(0.01)
    check(sent > 1 << 20, f'only {sent} bytes of calls went out')
    grown = rss_kib(pid)
    sock.shutdown(socket.SHUT_RDWR)
    sock.close()
    check(c.root.get('Count') is not None, 'the engine serves its other client')
    deadline = time.monotonic() + 30   # hang guard
    while rss_kib(pid) > before * 1.2 and time.monotonic() < deadline:
        time.sleep(0.2)
    after = rss_kib(pid)
    print(f'flood: {before} KiB before, {grown} KiB while flooded, {after} KiB after')
    check(after <= before * 1.2, f'the engine kept {after - before} KiB of {before} KiB after the flooding client went')
    check(engine.close(timeout=HANG_GUARD) == 0, 'the engine did not exit 0 when its last client went')


def typed(work, install_folder):
    import asyncio
    from dbus_next.aio import MessageBus
    from dbus_next.errors import DBusError

    label = os.path.join(work, 'typed.lab')
    shutil.copy(os.path.join(install_folder, 'Samples', 'product.lab'), label)
    engine = start_engine(install_folder)
    generic = {OBJ, 'org.marlo.Automation.Engine'}

    def typed_name(node):
        names = [i.name for i in node.interfaces if i.name.startswith('org.marlo.Automation.') and i.name not in generic]
        check(len(names) == 1, f'one typed interface: {names}')
        return names[0]

    def arguments(node):
        """Every typed method's in-argument names, as introspection gives them; none is numbered."""
        iface = next(i for i in node.interfaces if i.name == typed_name(node))
        named = {m.name: [a.name for a in m.in_args] for m in iface.methods}
        numbered = [f'{m}({a})' for m, args in named.items() for a in args if re.fullmatch(r'arg\d+', a or '')]
        check(not numbered, f'{iface.name}: arguments without names: {numbered}')
        return named

    async def call_named(node, iface, member, **kwargs):
        """Calls a typed method with its arguments given by the names introspection tells."""
        names = arguments(node)[member]
        check(set(kwargs) <= set(names), f'{member} takes {names}, not {sorted(kwargs)}')
        return await getattr(iface, 'call_' + re.sub(r'(?<!^)(?=[A-Z])', '_', member).lower())(
            *[kwargs[n] for n in names])

    async def example():
        # As docs/automation.md shows it.
        bus = await MessageBus(bus_address=engine.address).connect()
        node = await bus.introspect('org.marlo.Engine', '/root')
        app = bus.get_proxy_object('org.marlo.Engine', '/root', node).get_interface('org.marlo.Automation.IMarlo')
        doc_path = await app.call_open_document(label, True)
        doc_node = await bus.introspect('org.marlo.Engine', doc_path)
        doc = bus.get_proxy_object('org.marlo.Engine', doc_path, doc_node).get_interface(typed_name(doc_node))
        full_name = await doc.call_get_full_name()
        check(full_name == label, f'the document is {full_name!r}')
        # The arguments carry their names: the same document opened again by name, a text added.
        check(arguments(node)['OpenDocument'] == ['path', 'flag'], arguments(node)['OpenDocument'])
        check(arguments(doc_node)['Merge'] == ['Quantity', 'V1', 'V2', 'V3', 'V4', 'V5'], arguments(doc_node)['Merge'])
        again = await call_named(node, app, 'OpenDocument', flag=True, path=label)
        check(again == doc_path, f'reopened as {again}')
        objects_path = await doc.call_get_doc_objects()
        objects_node = await bus.introspect('org.marlo.Engine', objects_path)
        objects = bus.get_proxy_object('org.marlo.Engine', objects_path, objects_node).get_interface(
            typed_name(objects_node))
        from dbus_next import Variant
        named_text = await call_named(objects_node, objects, 'Add', name=Variant('s', 'Named'), type=1)
        text_node = await bus.introspect('org.marlo.Engine', named_text)
        arguments(text_node)
        text = bus.get_proxy_object('org.marlo.Engine', named_text, text_node).get_interface(typed_name(text_node))
        check(await text.call_get_name() == 'Named', 'the text added by named arguments')
        await call_named(objects_node, objects, 'Remove', positionOrName=Variant('s', 'Named'))
        # Every class has its own interface, with the members of its own map.
        names = {'/root': typed_name(node), doc_path: typed_name(doc_node)}
        for getter in ('call_get_doc_objects', 'call_get_variables', 'call_get_printer'):
            path = await getattr(doc, getter)()
            path_node = await bus.introspect('org.marlo.Engine', path)
            arguments(path_node)
            names[path] = typed_name(path_node)
        options = await app.call_get_options()
        names[options] = typed_name(await bus.introspect('org.marlo.Engine', options))
        check(len(set(names.values())) == len(names), f'distinct interfaces: {names}')
        check(names['/root'] == 'org.marlo.Automation.IMarlo', names)
        # A typed member called through another object's interface is not found.
        try:
            await bus.get_proxy_object('org.marlo.Engine', doc_path, node).get_interface(
                'org.marlo.Automation.IMarlo').call_get_count()
            raise AssertionError('a typed call through another interface was served')
        except DBusError as e:
            check(e.type == 'org.freedesktop.DBus.Error.UnknownInterface', f'{e.type}: {e.text}')
        bus.disconnect()
        return names

    names = asyncio.run(asyncio.wait_for(example(), HANG_GUARD))
    print('typed interfaces:', sorted(set(names.values())))

    # A made-up interface fails too; the generic Invoke stays.
    c = engine.client
    doc = c.root.call('OpenDocument', label, False)
    try:
        c.call(doc.path, 'org.marlo.Automation.CCmdTarget', 'GetFullName')
        raise AssertionError('a made-up interface was served')
    except CallError as e:
        check(e.name == 'org.freedesktop.DBus.Error.UnknownInterface', e.name)
    check(doc.get('FullName') == label, 'the generic Invoke')
    # A text the engine removed: the typed call answers the object-gone error as Invoke does.
    objects = doc.get('DocObjects')
    text = objects.call('Add', 1, 'Gone')
    text_iface = typed_name(introspected(c, text.path))
    check(c.call(text.path, text_iface, 'GetName') == ('Gone',), 'the text by its typed interface')
    objects.call('Remove', 'Gone')
    for call in (lambda: text.get('Name'), lambda: c.call(text.path, text_iface, 'GetName')):
        try:
            call()
            raise AssertionError('a removed text answered')
        except CallError as e:
            check(e.name == 'Exception' and e.text.startswith('1507:'), f'{e.name}: {e.text}')
def callbacks(work, install_folder):
    samples = os.path.join(install_folder, 'Samples')
    label, other = os.path.join(work, 'call.lab'), os.path.join(work, 'other.lab')
    shutil.copy(os.path.join(samples, 'product.lab'), label)
    shutil.copy(os.path.join(samples, 'product.lab'), other)
    engine = start_engine(install_folder)
    c = engine.client
    app = c.root
    doc = app.call('OpenDocument', label, False)
    check(doc is not None, 'the label opened')
    app.put('EnableEvents', True)
    answers = []

    # The sink reopens from inside the first event of DocObjects.Add: refused, and the Add ends.
    def sink(dispid, args):
        if dispid == 1 and not answers:
            try:
                app.call('OpenDocument', other, True)
                answers.append('served')
            except CallError as e:
                answers.append(e.name)
            answers.append(doc.get('DocObjects').get('Count'))   # reading is served
        return args

    c.sink = sink
    cookie = c.call(doc.path, OBJ, 'Advise', 'so', ('', '/sink'))[0]
    objects = doc.get('DocObjects')
    before = objects.get('Count')
    added = objects.call('Add', 1, 'T9')
    check(len(answers) == 2 and answers[0] != 'served', f'the reopen inside the event was refused: {answers}')
    check(added is not None and added.get('Name') == 'T9', 'the Add made its text')
    check(objects.get('Count') == before + 1, 'the document has the text')
    c.call(doc.path, OBJ, 'Unadvise', 'u', (cookie,))
    c.sink = None
    check(objects.call('Add', 1, 'T10') is not None, 'outside an event a change is served')

    # A FIFO as label: refused at once, left as it was.
    fifo = os.path.join(work, 'pipe.lab')
    os.mkfifo(fifo)
    started = time.monotonic()
    check(app.call('OpenDocument', fifo, True) is None, 'a FIFO opens as no label')
    app.call('PrintDocument', fifo, True)
    doc = app.call('OpenDocument', label, False)
    check(doc.call('Insert', fifo) == 0, 'a FIFO is inserted as nothing')
    check(time.monotonic() - started < 30, f'the FIFO took {time.monotonic() - started:.1f} s')
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), 'the FIFO is still there')

    # A FIFO or a folder as the print output: the print fails, nothing replaced or left beside.
    printer = doc.get('Printer')
    if printer.get('FullName') != PDF_PRINTER:
        check(printer.call('SwitchTo', PDF_PRINTER), 'switched to the PDF printer')
    out = os.path.join(work, 'out')
    os.mkdir(out)
    pipe_out, folder_out = os.path.join(out, 'pipe.pdf'), os.path.join(out, 'folder.pdf')
    os.mkfifo(pipe_out)
    os.mkdir(folder_out)
    for path in (pipe_out, folder_out):
        started = time.monotonic()
        printed = doc.call('PrintLabel', 1, 1, 0, 1, 1, path)
        fed = doc.call('FormFeed')
        check(not (printed and fed), f'a print to {path} reported success')
        check(time.monotonic() - started < 30, f'{path} took {time.monotonic() - started:.1f} s')
    check(stat.S_ISFIFO(os.lstat(pipe_out).st_mode) and os.path.isdir(folder_out), 'both are as they were')
    check(sorted(os.listdir(out)) == ['folder.pdf', 'pipe.pdf'], f'left beside: {sorted(os.listdir(out))}')
    plain = os.path.join(out, 'plain.pdf')
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, plain) and doc.call('FormFeed'), 'a file is printed')
    check(tool('pdftotext', plain, '-').returncode == 0, 'the file is a PDF')
    status = engine.close(timeout=HANG_GUARD)
    check(status == 0, f'the engine ended with {status}')


def on_zpl_printer(work, install_folder):
    """An engine whose standard error goes to a file, with the sample label on the ZPL file
    printer: the engine, the label's Document and Printer objects, and what the driver said on
    the standard error so far (a function)."""
    samples = os.path.join(install_folder, 'Samples')
    label = os.path.join(work, 'zpl.lab')
    shutil.copy(os.path.join(samples, 'product.lab'), label)
    errors = os.path.join(work, 'errors.txt')
    with open(errors, 'w') as f:
        engine = start_engine(install_folder, stderr=f)

    def said():
        with open(errors) as f:
            return f.read()

    doc = engine.client.root.call('OpenDocument', label, False)
    check(doc is not None, 'the label opened')
    printer = doc.get('Printer')
    spec = 'ZPL 203,FILE:'
    if printer.get('FullName') != spec:
        check(printer.call('SwitchTo', spec), f'switched to {spec}')
    return engine, doc, printer, said


def stop(engine):
    """SIGTERM to the engine, which must end with 0 while its printer waits for the FIFO."""
    engine.process.send_signal(signal.SIGTERM)
    try:
        status = engine.process.wait(timeout=HANG_GUARD)
    except subprocess.TimeoutExpired:
        raise AssertionError('the engine did not stop while its printer waited for the FIFO')
    check(status == 0, f'the engine ended with {status}')


# What the driver says when the engine ended its wait for the port (not the port's time-out).
JOB_ENDED = 'the job was ended while the port was waited for'


def fifo_cancel(work, install_folder):
    engine, doc, printer, said = on_zpl_printer(work, install_folder)

    # What the driver says on the engine's standard error tells what ended its wait for the
    # port: the job ended by the engine, or the port's time-out (10 s).
    def ended_waits():
        check('time-out' not in said(), f'a wait for the FIFO lasted its time-out: {said()}')
        return said().count(JOB_ENDED)

    c = engine.client
    fifo = os.path.join(work, 'labels.zpl')
    os.mkfifo(fifo)
    print_label = doc.dispid('PrintLabel')
    args = [('i', 1), ('i', 1), ('i', 0), ('i', 1), ('i', 1), ('s', fifo)]
    form_feed = doc.dispid('FormFeed')

    def print_into_fifo():
        """The label printed into the FIFO, and the job's end (where the port is waited for)
        sent without waiting for its answer: whether the label printed, the end's serial."""
        printed = c.from_variant(c.call(doc.path, OBJ, 'Invoke', 'iqav', (print_label, 1, args))[0])
        return printed, c.send(doc.path, OBJ, 'Invoke', 'iqav', (form_feed, 1, []))

    started = time.monotonic()
    printed, feeding = print_into_fifo()
    time.sleep(0.5)
    other = type(c)(engine.address, timeout=HANG_GUARD)
    other.cancel()
    answered = time.monotonic() - started
    other.hang_up()
    fed = c.from_variant(c.wait(feeding)[0])
    took = time.monotonic() - started
    print(f'the Cancel was answered after {answered:.1f} s, the print after {took:.1f} s')
    check(answered < 30, f'the Cancel took {answered:.1f} s')
    check(took < 30, f'the print took {took:.1f} s')
    check(not (printed and fed), 'a print into a FIFO nobody reads reported success')
    check(ended_waits() == 1, 'the Cancel ended the wait for the FIFO')
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), 'the FIFO is as it was')
    plain = os.path.join(work, 'plain.zpl')
    if printer.get('FullName') != 'ZPL 203,FILE:':
        check(printer.call('SwitchTo', 'ZPL 203,FILE:'), 'switched to the ZPL printer')
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, plain) and doc.call('FormFeed'), 'a file is printed')
    with open(plain, 'rb') as f:
        check(f.read().count(b'^XA') == 1, 'the file holds the label')
    # A stop signal while the printer waits for the FIFO: the print is cancelled and the engine
    # shuts down as it does outside a print.
    print_into_fifo()
    time.sleep(0.5)
    stop(engine)
    check(ended_waits() == 2, 'the stop ended the wait for the FIFO')
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), 'the FIFO is as it was')


def stop_open_run(work, install_folder):
    engine, doc, _, said = on_zpl_printer(work, install_folder)
    fifo = os.path.join(work, 'labels.zpl')
    os.mkfifo(fifo)
    # The label is printed and its run left open: the FIFO is first opened when the run ends.
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, fifo), 'the label printed into the open run')
    stop(engine)
    # The stop ended the wait for the FIFO, not the port's time-out (10 s).
    check('time-out' not in said() and said().count(JOB_ENDED) == 1, f'the driver said: {said()}')
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), 'the FIFO is as it was')


def trace_of(engine, install_folder):
    """The engine's trace log (written when Qn.ini says DbgReport=1) as text."""
    log = os.path.join(install_folder, f'DbgReport.({engine.process.pid:x}).log')
    with open(log, 'rb') as f:
        return f.read().decode('utf-16').replace('\0', '')


def switch_lost_run(work, install_folder):
    qn = os.path.join(install_folder, 'Qn.ini')
    with open(qn, 'rb') as f:
        text = f.read()
    with open(qn, 'wb') as f:
        f.write(text.replace(b'DbgReport=0', b'DbgReport=1'))
    engine, doc, printer, said = on_zpl_printer(work, install_folder)
    # The driver sends a label when its run ends: the run stays open with the label unwritten.
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, '/dev/full'), 'the label printed into the open run')
    # Choosing the PDF printer ends the run on the ZPL printer, which cannot write it: the switch
    # fails and the ZPL printer stays; asked again, the switch takes the PDF printer.
    zpl = printer.get('FullName')
    check(not printer.call('SwitchTo', PDF_PRINTER), 'the switch that lost the run answered TRUE')
    check(printer.get('FullName') == zpl, f'the printer is {printer.get("FullName")}, not {zpl}')
    check(printer.call('SwitchTo', PDF_PRINTER), 'the switch asked again answered FALSE')
    check(printer.get('FullName') == PDF_PRINTER, f'the printer is {printer.get("FullName")}')
    check('No space left on device' in said(), f'the driver said: {said()}')
    trace = trace_of(engine, install_folder)
    lost = [line for line in trace.splitlines() if 'was not printed' in line]
    check(len(lost) == 1 and 'ZPL 203,FILE:' in lost[0] and 'No space left on device' in trace,
          f'the trace does not tell the run was lost, and why: {lost or trace[-2000:]}')
    check(not os.path.exists('/dev/full.txt'), 'a file /dev/full.txt appeared')
    check(engine.close() == 0, 'the engine ended with 0')


def stock_pages(work, install_folder):
    engine = start_engine(install_folder)
    app = engine.client.root
    doc = app.get('ActiveDocument')
    printer = doc.get('Printer')
    check(printer.get('FullName') == PDF_PRINTER or printer.call('SwitchTo', PDF_PRINTER), 'on the PDF printer')
    app.get('Options').put('MeasureSystem', 0)  # hundredths of a millimetre
    objects = doc.get('DocObjects')
    for name in ('NEAR', 'FAR'):
        objects.call('Add', 1, name).put('Value', name)

    def label(width, height, far, page=None, rows=1, portrait=True, columns=1):
        """The stock (a page of `rows` x `columns` labels of width x height) and the texts: NEAR at
        the top left, FAR at `far`."""
        stock = doc.get('Format')
        page_width, page_height = page or (width, height)
        for key, value in (('PageWidth', page_width), ('PageHeight', page_height), ('LabelWidth', width),
                           ('LabelHeight', height), ('RowCount', rows), ('ColumnCount', columns)):
            stock.put(key, value)
        stock.put('Portrait', portrait)
        objects.call('Item', 'NEAR').call('Bound', 100, 100, 1000, 700)
        objects.call('Item', 'FAR').call('Bound', far[0], far[1], far[0] + 900, far[1] + 600)

    def pages(pdf):
        info = tool('pdfinfo', '-f', '1', '-l', '9', pdf).stdout
        return re.findall(r'Page\s+\d+ size:\s+(\S+) x (\S+)', info)

    def words(pdf, page):
        return sorted(tool('pdftotext', '-f', str(page), '-l', str(page), pdf, '-').stdout.split())

    # One run: a page of two 100 x 50 labels in rows left open with one, the same paper with two
    # 50 x 100 labels in columns, a 50 x 100 label, a 100 x 50 label.
    mixed = os.path.join(work, 'mixed.pdf')
    label(10000, 5000, (4000, 1000), page=(10000, 10000), rows=2)
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, mixed), 'the first stock printed')
    label(5000, 10000, (1000, 8000), page=(10000, 10000), columns=2)
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, mixed), 'the second stock printed')
    label(5000, 10000, (1000, 8000))
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, mixed), 'the third stock printed')
    label(10000, 5000, (8000, 3000))
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, mixed) and doc.call('FormFeed'), 'the fourth stock printed')
    wrong = []
    square = ('283.465', '283.465')
    if pages(mixed) != [square, square, ('141.732', '283.465'), ('283.465', '141.732')]:
        wrong.append(f'page sizes {pages(mixed)}')
    wrong += [f'page {n} shows {words(mixed, n)}' for n in (1, 2, 3, 4) if words(mixed, n) != ['FAR', 'NEAR']]
    # A4 paper in landscape: the page is the paper turned, 297 x 210 mm, and a label of that size
    # is on it whole.
    turned = os.path.join(work, 'landscape.pdf')
    label(29700, 21000, (27000, 1000), page=(21000, 29700), portrait=False)
    check(doc.call('PrintLabel', 1, 1, 0, 1, 1, turned) and doc.call('FormFeed'), 'the landscape label printed')
    if pages(turned) != [('841.89', '595.276')]:
        wrong.append(f'the landscape page is {pages(turned)}')
    if words(turned, 1) != ['FAR', 'NEAR']:
        wrong.append(f'the landscape label shows {words(turned, 1)}')
    check(engine.close() == 0, 'the engine ended with 0')
    check(not wrong, '; '.join(wrong))


def printer_order(work, install_folder):
    samples = os.path.join(install_folder, 'Samples')
    csv = os.path.join(samples, 'products.csv')
    # A fixed hash seed for the engines: the PDF writer orders its fonts by Qt's hashes.
    os.environ['QT_HASH_SEED'] = '0'

    def job(opened_on, printed_on, output):
        # The engine opens the label on the printer used last, which the job before chose.
        engine = start_engine(install_folder)
        doc = engine.client.root.call('OpenDocument', os.path.join(samples, 'product.lab'), True)
        check(doc.get('DataBase').call('OpenASCII', csv, os.path.join(samples, 'products.dsc')), 'records opened')
        printer = doc.get('Printer')
        check(printer.get('FullName') == opened_on, f'opened on {printer.get("FullName")}, not {opened_on}')
        if printed_on != opened_on:
            check(printer.call('SwitchTo', printed_on), f'switched to {printed_on}')
        check(doc.call('Merge', 1, 1, 0, 1, 1, output), f'merged to {printed_on}')
        doc.call('Close', False)
        check(engine.close() == 0, 'the engine ended with 0')
        with open(output, 'rb') as f:
            return re.sub(rb'/CreationDate \(D:[^)]*\)', b'/CreationDate ()', f.read())

    zpl = 'ZPL 203,FILE:'
    # In this order each job opens the label on the printer the one before printed on.
    jobs = [(PDF_PRINTER, zpl), (zpl, zpl), (zpl, PDF_PRINTER), (PDF_PRINTER, PDF_PRINTER)]
    printed = {}
    for n, (opened_on, printed_on) in enumerate(jobs):
        out = job(opened_on, printed_on, os.path.join(work, f'order{n}.out'))
        printed.setdefault(printed_on, []).append((opened_on, out))
    for printed_on, outputs in printed.items():
        (first_on, first), (second_on, second) = outputs
        check(first == second, f'{printed_on}: the label opened on {first_on} prints other bytes than opened on '
                               f'{second_on} ({len(first)} against {len(second)})')


ZPL_PRINTER = 'ZPL 203,FILE:'
PNG_PRINTER = 'Marlo PNG,PNG:'


def barcode_label(work, install_folder, records):
    """An engine with a label made on the ZPL printer: a printer barcode (Code 128) bound to the
    field DATA of a CSV file of RECORDS, opened as the label's records. The engine, the label's
    Document and Printer objects."""
    csv = os.path.join(work, f'records{len(os.listdir(work))}.csv')
    with open(csv, 'w') as f:
        f.write('DATA\n' + ''.join(f'"{r}"\n' for r in records))
    engine = start_engine(install_folder)
    doc = engine.client.root.get('ActiveDocument')
    printer = doc.get('Printer')
    check(printer.call('SwitchTo', ZPL_PRINTER), 'switched to ZPL')
    doc.get('Variables').call('Add', 7, 'DATA')
    code = doc.get('DocObjects').call('Add', 2, 'Code')
    code.put('Symbology', 60)
    code.put('Left', 500)
    code.put('Top', 500)
    code.put('VariableName', 'DATA')
    check(code.get('Device'), 'the ZPL printer draws the barcode')
    check(doc.get('DataBase').call('OpenODBC', f'Type=ASCII;DataFile={csv}', ''), 'records opened')
    return engine, doc, printer


def zpl_barcodes(path):
    """The data of the barcode fields (^B...^FD) of each label of a ZPL file, ^FH escapes read."""
    with open(path, 'rb') as f:
        labels = f.read().split(b'^XA')[1:]
    def unescape(data):
        return re.sub(rb'_([0-9A-Fa-f]{2})', lambda m: bytes([int(m[1], 16)]), data).decode()
    # A field starts at its origin (^FO); a barcode field holds a barcode command (^B but ^BY,
    # the module width).
    return [[unescape(re.search(rb'\^FD([^^]*)', field)[1]) for field in label.split(b'^FO')
             if re.search(rb'\^B[A-XZ0-9]', field)]
            for label in labels]


def png_barcodes(stem):
    """The texts zbarimg reads in each page a PNG run wrote from STEM, page by page."""
    pages = sorted(f for f in os.listdir(os.path.dirname(stem))
                   if f.startswith(os.path.basename(stem) + '-') and f.endswith('.png'))
    return [[line.split(':', 1)[1] for line in tool('zbarimg', '-q', os.path.join(os.path.dirname(stem), page)).stdout.splitlines()]
            for page in pages]


def empty_barcode(work, install_folder):
    records = ['plain 1', '', 'last 3']
    expected = [['plain 1'], [], ['last 3']]
    engine, doc, printer = barcode_label(work, install_folder, records)
    for spec, out, read in ((ZPL_PRINTER, 'labels.zpl', zpl_barcodes), (PNG_PRINTER, 'labels', png_barcodes)):
        check(printer.get('FullName') == spec or printer.call('SwitchTo', spec), f'switched to {spec}')
        out = os.path.join(work, out)
        check(doc.call('Merge', 1, 1, 0, 1, 1, out), f'{spec}: the merge answered FALSE')
        found = read(out)
        check(found == expected, f'{spec}: the labels carry {found}, not {expected}')
    check(engine.close() == 0, 'the engine ended with 0')


def empty_then_pdf(work, install_folder):
    engine, doc, printer = barcode_label(work, install_folder, ['1234567890', ''])
    zpl = os.path.join(work, 'labels.zpl')
    check(doc.call('Merge', 1, 1, 0, 1, 1, zpl), 'the ZPL merge answered FALSE')
    check(zpl_barcodes(zpl) == [['1234567890'], []], f'the ZPL labels carry {zpl_barcodes(zpl)}')
    database = doc.get('DataBase')
    database.call('Close')
    good = os.path.join(work, 'good.csv')
    with open(good, 'w') as f:
        f.write('DATA\n3456789012\n4567890123\n')
    check(database.call('OpenODBC', f'Type=ASCII;DataFile={good}', ''), 'other records opened')
    check(printer.call('SwitchTo', PDF_PRINTER), 'switched to PDF')
    pdf = os.path.join(work, 'good.pdf')
    check(doc.call('Merge', 1, 1, 0, 1, 1, pdf), 'the PDF merge answered FALSE')
    check(engine.close() == 0, 'the engine ended with 0')
    text = tool('pdftotext', pdf, '-').stdout.split()
    check(text == ['3456789012', '4567890123'], f'each label shows its barcode\'s text, not {text}')


def zpl_texts(data):
    """The data of every field (^FD) of ZPL bytes, in order."""
    return [m.decode() for m in re.findall(rb'\^FD([^^]*)', data)]


def pof_record(work, install_folder):
    # The first record leaves the barcode without a value, and so without an extent.
    records = ['', '1234567890', '3456789012']
    engine, doc, printer = barcode_label(work, install_folder, records)
    # A text in the printer's own font shows the same field: its data is in the ZPL as written.
    text = doc.get('DocObjects').call('Add', 1, 'Text')
    text.call('Bound', 500, 2500, 4000, 3000)
    text.put('VariableName', 'DATA')
    text.get('Font').put('Name', 'ZPL 0')
    database = doc.get('DataBase')
    # Moved to the second record, nothing printed before; then to the third, after the second
    # was printed: the file carries the record the document is on, as PrintLabel prints it.
    for record, print_before in ((1, False), (2, True)):
        if print_before:
            before = os.path.join(work, f'before{record}.zpl')
            check(doc.call('PrintLabel', 1, 1, 0, 1, 1, before) and doc.call('FormFeed'), 'the earlier label printed')
        check(database.call('MoveNext'), 'moved to the next record')
        pof = os.path.join(work, f'record{record}.pof')
        check(doc.call('GeneratePOF', pof, ''), f'record {record + 1}: GeneratePOF answered FALSE')
        with open(pof[:-4] + '.POF', 'rb') as f:
            written = f.read()
        printed = os.path.join(work, f'record{record}.zpl')
        check(doc.call('PrintLabel', 1, 1, 0, 1, 1, printed) and doc.call('FormFeed'), 'the label printed')
        with open(printed, 'rb') as f:
            label = f.read()
        expected = [records[record]] * 2
        check(zpl_texts(written) == expected, f'record {record + 1}: the file carries {zpl_texts(written)}, not {expected}')
        check(zpl_texts(label) == expected, f'record {record + 1}: PrintLabel printed {zpl_texts(label)}')
    check(engine.close() == 0, 'the engine ended with 0')


def introspected(c, path):
    """The introspection of path, as dbus-next reads it."""
    from dbus_next.introspection import Node
    return Node.parse(c.call(path, 'org.freedesktop.DBus.Introspectable', 'Introspect')[0])


def main():
    if shutil.which('zbarimg') is None or shutil.which('pdftotext') is None:
        raise SystemExit('zbarimg and pdftotext are needed (scripts/setup.sh installs them)')
    signal.signal(signal.SIGALRM, on_hang)
    signal.alarm(WHOLE_GUARD)
    with tempfile.TemporaryDirectory() as work:
        install_folder = install(work)
        try:
            cases = {'run_job': run_job, 'whole_job': whole_job, 'hangup': hangup, 'typed': typed,
                     'callbacks': callbacks, 'fifo_cancel': fifo_cancel, 'flood': flood,
                     'printer_order': printer_order, 'stop_open_run': stop_open_run,
                     'switch_lost_run': switch_lost_run, 'empty_barcode': empty_barcode,
                     'empty_then_pdf': empty_then_pdf, 'stock_pages': stock_pages, 'pof_record': pof_record}
            cases[CASE](work, install_folder)
        finally:
            for engine in ENGINES:
                if engine.process.poll() is None:
                    engine.process.kill()
                    engine.process.wait()
    print(f'{CASE}: passed')


if __name__ == '__main__':
    try:
        main()
    except (AssertionError, CallError) as e:
        print('FAILED:', e)
        sys.exit(1)
