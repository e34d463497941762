"""A designer driving the wizard's automation server over D-Bus (jeepney, peer to peer).

Usage: placewise_client.py ADDRESS SCENARIO [FOLDER]. Exits 0 when the scenario holds, else prints
why and exits 1. The designer serves its own application object at /client/host (member 12 answers
its options object, /client/options, whose members 19, 17 and 11 hold the settings mode, the user
settings file and the shared folder) and logs every call the wizard makes on them.
"""
import socket
import struct
import sys
import time

from jeepney import DBusAddress, HeaderFields, MessageType, new_error, new_method_call, new_method_return
from jeepney.io.blocking import open_dbus_connection

TYPED = 'org.marlo.Automation.IPlacewise'
WORD = 'Osprey-42'   # the access word the test's settings file holds
ERR = 'org.marlo.Automation.Error.'
GET, PUT = 2, 4


class CallError(Exception):
    def __init__(self, name, text):
        super().__init__(f'{name}: {text}')
        self.name = name


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Designer:
    def __init__(self, address, mode=0, settings='', shared=''):
        self.conn = open_dbus_connection(bus=address)
        self.serial = 1000
        self.options = {19: ('i', mode), 17: ('s', settings), 11: ('s', shared)}
        self.log = []   # (path, dispid, 'get' or ('put', value))

    def send(self, member, sig='', body=(), interface=TYPED):
        self.serial += 1
        msg = new_method_call(DBusAddress('/root', bus_name='org.marlo.Placewise', interface=interface), member, sig, body)
        self.conn.send(msg, serial=self.serial)
        return self.serial

    def receive_one(self, serial=None):
        """Serves one call of the wizard, or answers the reply to serial (None: not yet)."""
        msg = self.conn.receive(timeout=60)
        h = msg.header
        if h.message_type == MessageType.method_call:
            self.serve(msg)
            return None
        if serial is None or h.fields.get(HeaderFields.reply_serial) != serial:
            return None
        if h.message_type == MessageType.error:
            raise CallError(h.fields[HeaderFields.error_name], msg.body[0] if msg.body else '')
        return msg.body

    def wait(self, serial):
        while True:
            body = self.receive_one(serial)
            if body is not None:
                return body

    def call(self, member, sig='', body=()):
        return self.wait(self.send(member, sig, body))

    def call_on(self, interface, member):
        return self.wait(self.send(member, interface=interface))

    def serve(self, msg):
        path = msg.header.fields[HeaderFields.path]
        dispid, flags, args = msg.body
        result = ('y', 0)
        if path == '/client/host' and dispid == 12 and flags & GET:
            self.log.append((path, 12, 'get'))
            result = ('o', '/client/options')
        elif path == '/client/options' and dispid in self.options and flags & GET:
            self.log.append((path, dispid, 'get'))
            result = self.options[dispid]
        elif path == '/client/options' and dispid in self.options and flags & PUT:
            self.log.append((path, dispid, ('put', args[0])))
            self.options[dispid] = args[0]
        else:
            self.conn.send(new_error(msg, 'org.example.Designer.Error.NoMember', 's', (f'no member {dispid} at {path}',)))
            return
        self.conn.send(new_method_return(msg, 'vav', (result, args)))

    def hang_up(self):
        self.conn.sock.shutdown(socket.SHUT_RDWR)
        self.conn.close()


def expect_error(name, fn, *a):
    try:
        fn(*a)
    except CallError as e:
        check(e.name == ERR + name, f'expected {name}, got {e.name}')
        return
    raise AssertionError(f'expected error {name}')


def scenario_two_clients(address, _folder):
    """Two designers on one server, each with an object of its own; the first hangs up while its
    wizard is open (the server ends that wizard); the second is served all along."""
    a, b = Designer(address, mode=1), Designer(address)
    check(a.call('GetLanguage') == (0,), 'Language is 0 until set')
    a.call('SetLanguage', 'i', (2,))
    check(a.call('GetLanguage') == (2,), 'Language as set')
    check(b.call('GetLanguage') == (0,), 'the other client has an object of its own')
    check(b.call('GetDisplayName') == ('Placewise',), 'the title (no translation of the wizard\'s texts)')
    expect_error('UnknownMethod', b.call, 'SetDisplayName', 's', ('x',))
    xml = b.call_on('org.freedesktop.DBus.Introspectable', 'Introspect')[0]
    check('<interface name="org.marlo.Automation.IPlacewise">' in xml and '<method name="Connect">' in xml,
          'the typed interface is introspectable under its name')
    large, small = b.call('GetIcon', 'b', (True,))[0], b.call('GetIcon', 'b', (False,))[0]
    check(large != 0 and small != 0 and large != small, f'two icons {large} {small}')
    # The first designer runs the wizard over its host; it reads the mode when page 1 opens.
    pending = a.send('Connect', 'ios', (0, '/client/host', WORD))
    deadline = time.monotonic() + 30
    while ('/client/options', 19, 'get') not in a.log:
        check(time.monotonic() < deadline, 'the wizard did not read the host')
        check(a.receive_one(pending) is None, 'Connect returned before the wizard closed')
    check(a.log[:2] == [('/client/host', 12, 'get'), ('/client/options', 19, 'get')], f'host read {a.log}')
    # While that wizard is open, the other designer is served.
    check(b.call('GetDisplayName') == ('Placewise',), 'served while a wizard is open')
    a.hang_up()
    time.sleep(0.3)
    check(b.call('GetLanguage') == (0,), 'served after the other client left')


def scenario_connect(address, folder):
    """Connect runs the wizard over the designer's host (the server's stand-in user finishes the
    first wizard and cancels the second): the answers are read from the host and put back."""
    d = Designer(address, mode=2, settings=f'{folder}/settings/USER.INI', shared=f'{folder}/shared/')
    # Any word but the settings' access word: FALSE at once, no wizard, nothing asked of the host.
    for word in ('wrong', WORD.lower(), WORD.upper(), WORD + ' ', ''):
        check(d.call('Connect', 'ios', (0, '/client/host', word)) == (0,), f'Connect refuses {word!r}')
    check(d.log == [], f'a refused Connect asks the host nothing: {d.log}')
    check(d.call('Connect', 'ios', (0, '/client/host', WORD)) == (1,), 'Connect answers TRUE')
    host, options = '/client/host', '/client/options'
    opened = [(host, 12, 'get'), (options, 19, 'get'), (host, 12, 'get'), (options, 17, 'get'),
              (host, 12, 'get'), (options, 11, 'get')]
    finished = [(host, 12, 'get'), (options, 19, ('put', ('i', 2))),
                (options, 17, ('put', ('s', f'{folder}/settings'))), (options, 11, ('put', ('s', f'{folder}/shared')))]
    check(d.log == opened + finished, f'the pages read the host, Finish put the answers back: {d.log}')
    # Cancelled: read again, nothing put.
    d.log.clear()
    check(d.call('Connect', 'ios', (0, '/client/host', WORD)) == (1,), 'Connect answers TRUE on Cancel')
    check(d.log == [(host, 12, 'get'), (options, 19, 'get')], f'page 1 read, nothing put: {d.log}')
    # No host: the wizard runs with nothing to read or write.
    d.log.clear()
    check(d.call('Connect', 'ios', (0, '/', WORD)) == (1,), 'Connect without a host')
    check(d.log == [], f'no host calls {d.log}')
    # A path that is neither the server's nor under /client/ names no object.
    expect_error('UnknownObject', d.call, 'Connect', 'ios', (0, '/obj/77', WORD))


def server_rss_kb(designer):
    """The server's resident memory, found through the peer's process id on the socket."""
    pid = struct.unpack('3i', designer.conn.sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise AssertionError('no VmRSS')


def scenario_icons(address, _folder):
    """A designer asks for the icon 20,000 times: the server holds next to nothing for it, and
    what it holds goes when the designer hangs up; the other designer is served all along."""
    a, b = Designer(address), Designer(address)
    for _ in range(200):
        a.call('GetIcon', 'b', (True,))
    before = server_rss_kb(b)
    handles = set()
    for i in range(20000):
        handles.add(a.call('GetIcon', 'b', (i % 2 == 0,))[0])
    check(len(handles) == 20000, 'every icon has a handle of its own')
    grown = server_rss_kb(b) - before
    check(grown < 16 * 1024, f'20,000 icons cost the server {grown} kB')
    a.hang_up()
    time.sleep(0.3)
    check(b.call('GetDisplayName') == ('Placewise',), 'served after the other client left')


def scenario_hang_up_mid_connect(address, _folder):
    """The designer hangs up while the wizard, starting, waits for its host's first answer."""
    d = Designer(address)
    d.send('Connect', 'ios', (0, '/client/host', WORD))
    msg = d.conn.receive(timeout=60)
    check(msg.header.message_type == MessageType.method_call, 'the wizard asks the host first')
    d.hang_up()


def scenario_hang_up_nested_connects(address, _folder):
    """The designer starts a second Connect while its first wizard is open, then hangs up: both
    wizards go."""
    d = Designer(address)
    first = d.send('Connect', 'ios', (0, '/client/host', WORD))
    for count in (1, 2):
        deadline = time.monotonic() + 30
        while d.log.count(('/client/options', 19, 'get')) < count:
            check(time.monotonic() < deadline, 'the wizard did not read the host')
            check(d.receive_one(first) is None, 'Connect returned before the wizard closed')
        if count == 1:
            d.send('Connect', 'ios', (0, '/client/host', WORD))
    d.hang_up()


def scenario_hang_up_mid_finish(address, folder):
    """The designer hangs up when Finish puts the first answer into its options: the wizard
    ends without a warning that nobody could close."""
    d = Designer(address, mode=1, settings=f'{folder}/USER.INI', shared=folder)
    d.send('Connect', 'ios', (0, '/client/host', WORD))
    while True:
        msg = d.conn.receive(timeout=60)
        if msg.header.message_type != MessageType.method_call:
            continue
        if msg.body[1] & PUT:
            break
        d.serve(msg)
    d.hang_up()


def scenario_release_root_mid_connect(address, _folder):
    """The designer lets go of its object while that object's wizard is open, then hangs up:
    the object lives on until its Connect has ended."""
    d = Designer(address)
    d.send('Connect', 'ios', (0, '/', WORD))
    time.sleep(0.5)
    d.call_on('org.marlo.Automation.Object', 'Release')
    d.hang_up()


def main():
    address, scenario = sys.argv[1], sys.argv[2]
    folder = sys.argv[3] if len(sys.argv) > 3 else ''
    globals()['scenario_' + scenario](address, folder)


if __name__ == '__main__':
    try:
        main()
    except (AssertionError, CallError) as e:
        print('FAILED:', e)
        sys.exit(1)
