"""A foreign client of the automation transport (jeepney, peer to peer).

Usage: client.py ADDRESS SCENARIO. Exits 0 when the scenario holds, else prints why and exits 1.
"""
import os
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'scripts'))
import marlo_dbus  # noqa: E402
from jeepney import DBusAddress, new_method_call  # noqa: E402
from marlo_dbus import CallError  # noqa: E402

OBJ = 'org.marlo.Automation.Object'
TYPED = 'org.marlo.Automation.CTestWidget'
EVENTS_IID = '{6D1F0C52-8A0E-4C8E-9A57-3F1E4B2C9D01}'


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Client(marlo_dbus.Client):
    """The scripts' client, with the calls these scenarios make by member and dispatch id."""

    def __init__(self, address):
        super().__init__(address, timeout=60)
        self.serial = 1000
        self.address = address

    def typed(self, member, sig='', body=(), path='/root'):
        return self.call(path, TYPED, member, sig, body)

    def invoke(self, dispid, flags, args, path='/root'):
        return self.call(path, OBJ, 'Invoke', 'iqav', (dispid, flags, args))

    def expect_error(self, name, fn, *a):
        try:
            fn(*a)
        except CallError as e:
            check(e.name == name, f'expected {name}, got {e.name} ({e.text})')
            return e.text
        raise AssertionError(f'expected error {name}')


def scenario_calls(c):
    # Typed members by name: properties as Get/Set, methods, by-reference out-arguments.
    c.typed('SetName', 's', ('label one',))
    check(c.typed('GetName') == ('label one',), 'name set and read')
    check(c.typed('Swap', 'si', ('a', 21)) == (True, 'was a', 42), 'by-reference answers')
    # Null and empty strings: the exact form keeps a null string apart from an empty one.
    null_string = ('(qv)', (8, ('y', 0)))
    check(c.typed('Echo', 'v', (('s', ''),)) == (('s', ''),), 'empty string back')
    check(c.typed('Echo', 'v', (null_string,)) == (null_string,), 'null string back')
    check(c.invoke(4, 1, [null_string, ('i', 5)]) == (('b', True), [('s', 'was (null)'), ('i', 10)]),
          'a null string by reference, generic Invoke')
    empty = ('(qv)', (0, ('y', 0)))
    check(c.typed('Echo', 'v', (empty,)) == (empty,), 'empty value back')
    # 2-D arrays as nested arrays, both ways.
    rows = c.typed('Matrix', 'ii', (2, 3))[0]
    check(rows == ('av', [('av', [('s', f'{r},{k}') for k in range(3)]) for r in range(2)]), f'matrix {rows}')
    check(c.typed('Echo', 'v', (rows,)) == (rows,), '2-D array back')
    # Objects: a child is handed out at a path, called, released; then its path is unknown.
    (child,) = c.typed('Child', 's', ('kid',))
    check(child.startswith('/obj/'), 'child path')
    check(c.typed('GetName', path=child) == ('kid',), 'call on the child')
    check(c.typed('Echo', 'v', (('o', child),)) == (('o', child),), 'object reference back')
    check(c.typed('Echo', 'v', (('o', '/client/mine'),)) == (('o', '/client/mine'),), 'a client\'s own object back')
    check(c.call(child, OBJ, 'AddRef') == (3,), 'references: handed out twice, added once')
    for left in (2, 1, 0):
        check(c.call(child, OBJ, 'Release') == (left,), 'release')
    c.expect_error('UnknownObject', c.typed, 'GetName', '', (), child)
    c.expect_error('UnknownObject', c.typed, 'GetName', '', (), '/obj/999')
    # Errors carry the engine's code and text.
    text = c.expect_error('Exception', c.typed, 'Fail')
    check(text == '1500: Object not found', text)
    c.expect_error('BadText', c.typed, 'BadText')
    c.expect_error('MemberNotFound', c.invoke, 77, 1, [])
    c.expect_error('UnknownMethod', c.typed, 'SetCount', 'i', (3,))
    check(c.call('/root', OBJ, 'GetIDsOfNames', 's', ('echo',)) == (3,), 'names to ids')
    xml = c.call('/root', 'org.freedesktop.DBus.Introspectable', 'Introspect')[0]
    check('<method name="Swap">' in xml and 'name="text" type="s" direction="out"' in xml, 'introspection')
    # Arguments carry the names the dispatch map gives them; a put's value is "value".
    check('name="number" type="i" direction="in"' in xml and not re.search(r'name="arg\d+"', xml),
          'named arguments')
    check(re.search(r'<method name="SetName">\s*<arg name="value" type="s" direction="in"/>', xml), 'the value of a put')


def advise(c, handler):
    c.sink = handler
    return c.call('/root', OBJ, 'Advise', 'so', (EVENTS_IID, '/sink'))[0]


def scenario_events(c):
    seen = []

    def sink(dispid, args):
        seen.append((dispid, args))
        if dispid == 3 and args[0][1] >= 30:
            args[1] = ('n', 1)   # cancel
        return args

    advise(c, sink)
    check(c.typed('Print', 'ii', (10, 0)) == (3,), 'the sink cancelled at 30 %')
    check(seen[0] == (2, [('s', 'widget')]), f'event 2 {seen[0]}')
    check([d for d, _ in seen] == [2, 3, 3, 3, 4], f'events {seen}')
    check(seen[-1][1] == [('n', 2)], 'the run ended as aborted')


def scenario_unadvise(c):
    # Each object counts its own cookies: letting go of the child's sink leaves the root's.
    seen = []
    root_cookie = advise(c, lambda dispid, args: (seen.append(dispid), args)[1])
    (child,) = c.typed('Child', 's', ('kid',))
    cookie = c.call(child, OBJ, 'Advise', 'so', (EVENTS_IID, '/sink2'))[0]
    check(cookie == root_cookie, f'cookies {root_cookie} {cookie}')
    c.call(child, OBJ, 'Unadvise', 'u', (cookie,))
    c.expect_error('NoConnection', c.call, child, OBJ, 'Unadvise', 'u', (cookie,))
    check(c.typed('Print', 'ii', (2, 0)) == (2,), 'printed')
    check(seen == [2, 3, 3, 4], f'events of the root {seen}')


def scenario_busy(c, address):
    other = Client(address)
    answers = []

    def sink(dispid, args):
        if dispid == 3 and not answers:
            # A call of another client while the engine prints answers Busy; Cancel is served.
            answers.append(other.expect_error('Busy', other.typed, 'GetName'))
            other.call('/root', 'org.marlo.Automation.Engine', 'Cancel')
        return args

    advise(c, sink)
    check(c.typed('Print', 'ii', (10, 0)) == (1,), 'Cancel ended the run')
    check(other.typed('GetName') == ('',), 'served again after the run')


def scenario_bystander(c, address):
    # Another client that connects while the engine prints, is told Busy and hangs up leaves
    # the run it did not start alone: every label is printed.
    seen = []

    def sink(dispid, args):
        seen.append(dispid)
        if dispid == 3 and seen.count(3) == 1:
            other = Client(address)
            other.expect_error('Busy', other.typed, 'GetName')
            other.conn.sock.shutdown(socket.SHUT_RDWR)
            other.conn.close()
        return args

    advise(c, sink)
    check(c.typed('Print', 'ii', (10, 40)) == (10,), 'the run went on after the other client left')
    check(seen[-1] == 4 and seen.count(3) == 10, f'events {seen}')


def scenario_sink_timeout(c):
    def sink(dispid, args):
        if dispid == 3:
            time.sleep(2)   # longer than the engine waits
        return args

    advise(c, sink)
    check(c.typed('Print', 'ii', (5, 0)) == (5,), 'the print goes on without the sink')


def scenario_hangup(c):
    # A call that prints for a long while, with a sink; the client hangs up in the middle.
    c.call('/root', OBJ, 'Advise', 'so', (EVENTS_IID, '/sink'))
    c.typed('Child', 's', ('held',))
    c.send('/root', TYPED, 'Print', 'ii', (100000, 1))
    time.sleep(0.3)
    c.conn.sock.shutdown(socket.SHUT_RDWR)
    c.conn.close()


def scenario_threads(address):
    errors = []

    def worker(n):
        try:
            c = Client(address)
            for i in range(300):
                check(c.typed('Echo', 'v', (('s', f'{n}:{i}'),)) == (('s', f'{n}:{i}'),), 'echo')
        except Exception as e:   # noqa: BLE001 - reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not errors, errors)


def scenario_flood(c):
    # Many calls sent before any answer is read: every one is answered, in order, and objects
    # handed out meanwhile are all released.
    serials = [c.send('/root', TYPED, 'Child', 's', (f'c{i}',)) for i in range(2000)]
    paths = [c.wait(s)[0] for s in serials]
    check(len(set(paths)) == 2000, 'distinct children')
    serials = [c.send(p, OBJ, 'Release') for p in paths]
    check(all(c.wait(s) == (0,) for s in serials), 'all released')
    check(c.typed('GetCount') == (0,), 'still answering')


def peer_pid(c):
    creds = c.conn.sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize('3i'))
    return struct.unpack('3i', creds)[0]


def peer_is_sanitized(c):
    # AddressSanitizer keeps freed memory aside, so the engine's size says nothing there.
    with open(f'/proc/{peer_pid(c)}/maps') as f:
        return 'asan' in f.read()


def peer_rss_kib(c):
    with open(f'/proc/{peer_pid(c)}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise AssertionError('no VmRSS of the engine')


def scenario_slow_reader(c):
    # A client that sends calls with large answers and stops reading its socket: the engine
    # does not block, and what it holds for that client stays bounded.
    before = peer_rss_kib(c)
    serials = [c.send('/root', TYPED, 'Matrix', 'ii', (1000, 100)) for _ in range(80)]
    time.sleep(8)
    grown = peer_rss_kib(c) - before
    check(grown < 64 * 1024 or peer_is_sanitized(c), f'the engine grew by {grown} KiB for a client that does not read')
    # More answers than the engine holds at a time: it went on reading once the client did.
    for s in serials[:12]:
        rows = c.wait(s)[0]
        check(len(rows[1]) == 1000 and len(rows[1][-1][1]) == 100, 'a whole matrix')
    # The client then hangs up with answers unread and calls not yet taken.


def scenario_too_large(c):
    # An answer longer than D-Bus carries (here an array of over 64 MiB) is an error; the
    # client stays connected and holds its objects.
    (child,) = c.typed('Child', 's', ('kid',))
    c.expect_error('BadValue', c.typed, 'Matrix', 'ii', (1, 4_500_000))
    check(c.typed('GetName', path=child) == ('kid',), 'the child is still there')
    c.call(child, OBJ, 'Release')


def flood_and_hang_up(f, seconds=20):
    """The connection f sends calls as fast as it can and never reads an answer, until the
    engine has stopped taking them (its socket stays full for a second) or for some seconds at
    most; then it hangs up. Answers the bytes sent."""
    sock = f.conn.sock
    sock.setblocking(False)
    call = new_method_call(DBusAddress('/root', bus_name='org.marlo.Engine', interface=TYPED), 'Echo', 'v',
                           (('s', 'x' * 60000),))
    sent, serial, deadline = 0, 1, time.monotonic() + seconds
    pending, blocked_since = b'', None
    while time.monotonic() < deadline:
        if not pending:
            serial += 1
            pending = call.serialise(serial=serial)
        try:
            n = sock.send(pending)
            sent += n
            pending = pending[n:]
            blocked_since = None
        except BlockingIOError:
            blocked_since = blocked_since or time.monotonic()
            if time.monotonic() - blocked_since > 1:
                break
            time.sleep(0.01)
    sock.shutdown(socket.SHUT_RDWR)
    sock.close()
    return sent


def wait_for(cond, seconds=30):
    """Hang guard: polls cond for at most seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.1)
    return False


def scenario_flood_hangup(c):
    # A client floods the engine with calls without reading and hangs up: the engine sees the
    # hang-up although it had stopped reading that client, gives the memory back and serves on.
    for _ in range(200):
        c.typed('Echo', 'v', (('s', 'x' * 4000),))
    before = peer_rss_kib(c)
    sent = flood_and_hang_up(Client(c.address))
    check(sent > 1 << 20, f'only {sent} bytes of calls went out')
    check(c.typed('Echo', 'v', (('s', 'after'),)) == (('s', 'after'),), 'the engine serves its other client')
    if peer_is_sanitized(c):
        return
    back = wait_for(lambda: peer_rss_kib(c) <= before * 1.2)
    check(back, f'the engine kept {peer_rss_kib(c) - before} KiB of {before} KiB after the flooding client went')


def scenario_flood_alone(c):
    # The only client floods and hangs up: the engine sees it go and ends (the test checks it).
    pid = peer_pid(c)
    flooder = Client(c.address)
    c.hang_up()
    flood_and_hang_up(flooder)
    check(wait_for(lambda: not os.path.exists(f'/proc/{pid}') or open(f'/proc/{pid}/stat').read().split()[2] == 'Z'),
          'the engine still runs after its last client hung up')


def send_made_body(c, member, signature, body):
    """Sends a typed call of the root object whose body is made by the caller (jeepney takes
    seconds for millions of values); answers its serial."""
    msg = new_method_call(DBusAddress('/root', bus_name='org.marlo.Engine', interface=TYPED), member, signature, ())
    msg.header.body_length = len(body)
    c.serial += 1
    head = msg.header.serialise(serial=c.serial)
    c.conn.sock.sendall(head + b'\0' * (-len(head) % 8) + body)
    return c.serial


def scenario_large_arguments(c):
    # One message of legal size whose arguments hold millions of values answers BadValue before
    # they are converted; the engine stays small and answers at once. A message longer than the
    # engine takes ends that connection only, before the engine reads it.
    before = peer_rss_kib(c)
    n = 2_000_000   # Echo(<ai>): 8 MB
    ints = struct.pack(f'<I{n}i', 4 * n, *range(n))
    serial = send_made_body(c, 'Echo', 'v', b'\x02ai\x00' + ints)
    c.expect_error('BadValue', c.wait, serial)
    rows, cols = 1100, 1000   # Echo(<aai>): 1.1 million values in rows
    row = struct.pack(f'<I{cols}i', 4 * cols, *range(cols))
    serial = send_made_body(c, 'Echo', 'v', b'\x03aai\x00\0\0\0' + struct.pack('<I', rows * len(row)) + row * rows)
    c.expect_error('BadValue', c.wait, serial)
    check(c.typed('Echo', 'v', (('ai', list(range(1000))),)) == (('av', [('i', i) for i in range(1000)]),),
          'a reasonable array is taken')
    # A call that says its body is 40 MiB long: the engine hangs up on it.
    big = Client(c.address)
    msg = new_method_call(DBusAddress('/root', bus_name='org.marlo.Engine', interface=TYPED), 'Echo', 'v', ())
    msg.header.body_length = 40 << 20
    head = msg.header.serialise(serial=2)
    big.conn.sock.settimeout(30)
    try:
        big.conn.sock.sendall(head + b'\0' * (-len(head) % 8) + bytes(1 << 20))
        check(big.conn.sock.recv(1) == b'', 'the engine answered a 40 MiB message')
    except (ConnectionError, OSError):
        pass
    check(c.typed('Echo', 'v', (('s', 'after'),)) == (('s', 'after'),), 'the engine serves its other client')
    if not peer_is_sanitized(c):
        grown = peer_rss_kib(c) - before
        check(grown < 96 * 1024, f'the engine grew by {grown} KiB for large arguments')


def scenario_refused(address):
    # A peer of another user: the engine closes the connection before serving anything.
    try:
        c = Client(address)
        c.typed('GetName')
    except (CallError, ConnectionError, OSError, EOFError, ValueError) as e:
        print('refused:', repr(e))
        return
    raise AssertionError('a peer of another user was served')


def main():
    address, scenario = sys.argv[1], sys.argv[2]
    if scenario == 'refused':
        scenario_refused(address)
        return
    if scenario == 'threads':
        scenario_threads(address)
        return
    c = Client(address)
    if scenario in ('busy', 'bystander'):
        globals()['scenario_' + scenario](c, address)
    else:
        globals()['scenario_' + scenario](c)


if __name__ == '__main__':
    try:
        main()
    except (AssertionError, CallError) as e:
        print('FAILED:', e)
        sys.exit(1)
