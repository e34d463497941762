"""A small client of the engine's automation over D-Bus (python3-jeepney, peer to peer).

    engine = Engine.start(['/path/to/marlou'])        # or Client(address) for a running one
    app = engine.client.root
    doc = app.call('OpenDocument', '/labels/a.lab', False)
    print(doc.get('Name'))

Members are called by name through the generic Invoke of every object (the names are resolved
once per object with GetIDsOfNames), so the same code drives any class of the object model.
Python values travel as D-Bus variants: str 's', bool 'b', int 'i' (or 'x' when it does not fit),
float 'd', an Obj as its path 'o', None as an empty value, a list as 'av', and a tuple
(signature, value) as it is.
"""
import os
import socket
import subprocess
import time

from jeepney import DBusAddress, HeaderFields, MessageType, new_method_call, new_method_return
from jeepney.io.blocking import open_dbus_connection

OBJ = 'org.marlo.Automation.Object'
ENGINE = 'org.marlo.Automation.Engine'
ERR = 'org.marlo.Automation.Error.'
METHOD, GET, PUT = 1, 2, 4
EMPTY = ('(qv)', (0, ('y', 0)))


class CallError(Exception):
    """A D-Bus error answer: name (without the common prefix) and text."""

    def __init__(self, name, text):
        super().__init__(f'{name}: {text}')
        self.name = name[len(ERR):] if name.startswith(ERR) else name
        self.text = text


def to_variant(value):
    if isinstance(value, Obj):
        return ('o', value.path)
    if value is None:
        return EMPTY
    if isinstance(value, bool):
        return ('b', value)
    if isinstance(value, int):
        return ('i', value) if -2**31 <= value < 2**31 else ('x', value)
    if isinstance(value, float):
        return ('d', value)
    if isinstance(value, str):
        return ('s', value)
    if isinstance(value, list):
        return ('av', [to_variant(v) for v in value])
    if isinstance(value, tuple) and len(value) == 2:
        return value   # a variant given as (signature, value)
    raise TypeError(f'no D-Bus form for {value!r}')


class Obj:
    """An automation object of the engine, at its object path."""

    def __init__(self, client, path):
        self.client, self.path = client, path
        self._ids = {}

    def __repr__(self):
        return f'Obj({self.path})'

    def dispid(self, name):
        if name not in self._ids:
            self._ids[name] = self.client.call(self.path, OBJ, 'GetIDsOfNames', 's', (name,))[0]
        return self._ids[name]

    def invoke(self, name, flags, args):
        result, _ = self.client.call(self.path, OBJ, 'Invoke', 'iqav',
                                     (self.dispid(name), flags, [to_variant(a) for a in args]))
        return self.client.from_variant(result)

    def call(self, name, *args):
        return self.invoke(name, METHOD, args)

    def get(self, name, *index):
        return self.invoke(name, GET, index)

    def put(self, name, *index_and_value):
        self.invoke(name, PUT, index_and_value)


class Client:
    """One connection to the engine. A sink handler, when set, answers the engine's events:
    handler(dispid, args) returns the arguments after the event (by-reference answers)."""

    def __init__(self, address, timeout=120):
        self.conn = open_dbus_connection(bus=address)
        self.timeout = timeout
        self.serial = 0
        self.sink = None
        self.root = Obj(self, '/root')

    def from_variant(self, v):
        sig, value = v
        if sig == 'o':
            return None if value == '/' else Obj(self, value)
        if sig == 'av':
            return [self.from_variant(x) for x in value]
        if sig == '(qv)':
            kind, payload = value
            return None if kind in (0, 1, 8) else self.from_variant(payload)
        return value

    def send(self, path, iface, member, sig='', body=()):
        self.serial += 1
        address = DBusAddress(path, bus_name='org.marlo.Engine', interface=iface)
        self.conn.send(new_method_call(address, member, sig, body), serial=self.serial)
        return self.serial

    def wait(self, serial):
        while True:
            msg = self.conn.receive(timeout=self.timeout)
            h = msg.header
            if h.message_type == MessageType.method_call:
                self._serve(msg)
                continue
            if h.fields.get(HeaderFields.reply_serial) != serial:
                continue
            if h.message_type == MessageType.error:
                raise CallError(h.fields[HeaderFields.error_name], msg.body[0] if msg.body else '')
            return msg.body

    def _serve(self, msg):
        dispid, _, args = msg.body
        args = self.sink(dispid, list(args)) if self.sink else args
        self.conn.send(new_method_return(msg, 'vav', (('y', 0), args)))

    def call(self, path, iface, member, sig='', body=()):
        return self.wait(self.send(path, iface, member, sig, body))

    def advise(self, obj, handler, iid='', path='/sink'):
        """Names a sink for the events of obj (the Document sends them, once the Application's
        EnableEvents is set); handler answers them. Answers the cookie Unadvise takes."""
        self.sink = handler
        return self.call(obj.path, OBJ, 'Advise', 'so', (iid, path))[0]

    def unadvise(self, obj, cookie):
        """Takes the sink off obj's events."""
        self.call(obj.path, OBJ, 'Unadvise', 'u', (cookie,))

    def cancel(self):
        self.call('/root', ENGINE, 'Cancel')

    def hang_up(self):
        try:
            self.conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()


class Engine:
    """An engine program started with --automation, and one client connected to it."""

    def __init__(self, process, address):
        self.process, self.address = process, address
        self.client = Client(address)

    @classmethod
    def start(cls, command, env=None, stderr=None):
        process = subprocess.Popen(command + ['--automation'], stdout=subprocess.PIPE, stderr=stderr,
                                   env=env, text=True)
        address = process.stdout.readline().strip()
        if not address.startswith('unix:'):
            process.kill()
            raise RuntimeError(f'the engine did not start (first line {address!r}, exit {process.wait()})')
        return cls(process, address)

    def close(self, timeout=60):
        """Hangs up and waits for the engine to end; its exit status."""
        self.client.hang_up()
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
