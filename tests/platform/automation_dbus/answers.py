"""What an engine answers to a fixed table of calls on one connection, one line a call (the answer's
signature and values, or the error's name and text); answers.expected holds what the engine must print.

Usage: answers.py ADDRESS
"""
import sys

from jeepney import DBusAddress, HeaderFields, MessageType, new_method_call
from jeepney.io.blocking import open_dbus_connection
conn = open_dbus_connection(bus=sys.argv[1])
serial = [0]


def call(path, iface, member, sig='', body=()):
    serial[0] += 1
    a = DBusAddress(path, bus_name='org.marlo.Engine', interface=iface)
    conn.send(new_method_call(a, member, sig, body), serial=serial[0])
    while True:
        m = conn.receive(timeout=60)
        if m.header.fields.get(HeaderFields.reply_serial) == serial[0]:
            break
    h = m.header
    if h.message_type == MessageType.error:
        return ('ERR', h.fields[HeaderFields.error_name], m.body)
    return ('OK', h.fields.get(HeaderFields.signature, ''), m.body)


T = 'org.marlo.Automation.CTestWidget'
O = 'org.marlo.Automation.Object'
I = 'org.freedesktop.DBus.Introspectable'
P = 'org.freedesktop.DBus.Properties'
# Introspection, typed members, the exact forms, every D-Bus type as a value, objects handed out
# and released, the generic interface, errors, and the standard interfaces.
calls = [
 ('/', I, 'Introspect'), ('/root', I, 'Introspect'), ('/obj', I, 'Introspect'), ('/nothing', I, 'Introspect'),
 ('/root', None, 'Introspect'),
 ('/root', T, 'SetName', 's', ('héllo',)), ('/root', T, 'GetName'), ('/root', T, 'GetCount'),
 ('/root', None, 'GetCount'),
 ('/root', T, 'Swap', 'si', ('a', 21)), ('/root', T, 'Swap', 'ss', ('a', 'x')),
 ('/root', T, 'Swap', 'sii', ('a', 1, 2)), ('/root', T, 'SetName', '', ()),
 ('/root', T, 'Echo', 'v', (('s', ''),)), ('/root', T, 'Echo', 'v', (('(qv)', (8, ('y', 0))),)),
 ('/root', T, 'Echo', 'v', (('(qv)', (0, ('y', 0))),)), ('/root', T, 'Echo', 'v', (('(qv)', (1, ('y', 0))),)),
 ('/root', T, 'Echo', 'v', (('(qv)', (4, ('d', 1.5))),)), ('/root', T, 'Echo', 'v', (('(qv)', (6, ('x', 12345))),)),
 ('/root', T, 'Echo', 'v', (('(qv)', (7, ('d', 40000.5))),)), ('/root', T, 'Echo', 'v', (('(qv)', (10, ('i', -5))),)),
 ('/root', T, 'Echo', 'v', (('(qv)', (16, ('n', -3))),)), ('/root', T, 'Echo', 'v', (('(qv)', (3, ('s', '42'))),)),
 ('/root', T, 'Echo', 'v', (('(qv)', (3, ('s', 'x'))),)),
 ('/root', T, 'Echo', 'v', (('ay', b'\x00\x01\xff'),)), ('/root', T, 'Echo', 'v', (('as', ['a', 'b']),)),
 ('/root', T, 'Echo', 'v', (('ai', [1, 2, 3]),)), ('/root', T, 'Echo', 'v', (('aai', [[1, 2], [3, 4]]),)),
 ('/root', T, 'Echo', 'v', (('av', [('av', [('i', 1), ('s', 'x')]), ('av', [('b', True), ('d', 2.5)])]),)),
 ('/root', T, 'Echo', 'v', (('a{si}', {'a': 1}),)), ('/root', T, 'Echo', 'v', (('(ii)', (1, 2)),)),
 ('/root', T, 'Echo', 'v', (('y', 7),)), ('/root', T, 'Echo', 'v', (('n', -7),)), ('/root', T, 'Echo', 'v', (('q', 7),)),
 ('/root', T, 'Echo', 'v', (('u', 7),)), ('/root', T, 'Echo', 'v', (('x', -7),)), ('/root', T, 'Echo', 'v', (('t', 7),)),
 ('/root', T, 'Echo', 'v', (('g', 'ii'),)), ('/root', T, 'Echo', 'v', (('o', '/'),)), ('/root', T, 'Echo', 'v', (('o', '/root'),)),
 ('/root', T, 'Echo', 'v', (('o', '/obj/99'),)), ('/root', T, 'Echo', 'v', (('v', ('v', ('i', 3))),)),
 ('/root', T, 'Echo', 'v', (('av', []),)),
 ('/root', T, 'Matrix', 'ii', (2, 3)), ('/root', T, 'Fail'), ('/root', T, 'BadText'),
 ('/root', T, 'Child', 's', ('kid',)), ('/obj', I, 'Introspect'), ('/obj/1', I, 'Introspect'),
 ('/obj/1', T, 'GetName'), ('/obj/1', O, 'AddRef'), ('/obj/1', O, 'Release'), ('/obj/1', O, 'Release'),
 ('/obj/1', T, 'GetName'), ('/obj/1', I, 'Introspect'),
 ('/root', O, 'Invoke', 'iqav', (2, 2, [])), ('/root', O, 'Invoke', 'iqav', (4, 1, [('s', 'q'), ('i', 2)])),
 ('/root', O, 'Invoke', 'iqav', (99, 1, [])), ('/root', O, 'Invoke', 'i', (2,)),
 ('/root', O, 'Invoke', 'iqav', (1, 4, [('s', 'put')])), ('/root', T, 'GetName'),
 ('/root', O, 'GetIDsOfNames', 's', ('Swap',)), ('/root', O, 'GetIDsOfNames', 's', ('Nope',)),
 ('/root', O, 'GetIDsOfNames', 'i', (3,)),
 ('/root', O, 'Unadvise', 'u', (77,)), ('/root', O, 'Advise', 's', ('x',)),
 ('/root', O, 'Advise', 'so', ('{00000000-0000-0000-0000-000000000000}', '/sink')),
 ('/root', O, 'Nope'), ('/root', T, 'Nope'), ('/root', None, 'Nope'), ('/root', 'org.other.X', 'GetCount'),
 ('/root', 'org.marlo.Automation.Engine', 'Cancel'), ('/obj/5', 'org.marlo.Automation.Engine', 'Cancel'),
 ('/root', None, 'Cancel'),
 ('/root', 'org.freedesktop.DBus.Peer', 'Ping'), ('/root', 'org.freedesktop.DBus.Peer', 'GetMachineId'),
 ('/org/freedesktop/DBus', 'org.freedesktop.DBus', 'Hello'),
 ('/root', P, 'Get', 'ss', (T, 'Name')), ('/root', P, 'GetAll', 's', (T,)), ('/root', I, 'Other'),
 ('/root', T, 'SetName', 's', ('a\u00e9\U0001F600',)), ('/root', T, 'GetName'),
 ('/root', O, 'AddRef'), ('/root', O, 'Release'),
 ('/root', P, 'Get', 'ss', ('', 'Name')), ('/root', P, 'Get', 'ss', ('org.x', 'Name')), ('/root', P, 'Set', 'ssv', (T, 'Name', ('s','x'))),
 ('/root', P, 'GetAll', 's', ('',)), ('/root', P, 'Other'), ('/root', P, 'Get', 's', ('x',)), ('/nothing', P, 'Get', 'ss', (T, 'Name')),
 ('/root', 'org.freedesktop.DBus.Peer', 'Other'), ('/nothing', 'org.freedesktop.DBus.Peer', 'Ping'),
 ('/root', I, 'Introspect', 's', ('x',)), ('/root', O, 'Invoke', 'iqav', (3, 1, [('a{si}', {'a': 1})])),
 ('/root', T, 'Child', 's', ('kid2',)), ('/obj', I, 'Introspect'), ('/obj/2', T, 'Echo', 'v', (('o', '/obj/2'),)),
 ('/obj/2', O, 'Invoke', 'iqav', (3, 1, [('o', '/obj/2')])), ('/obj', I, 'Introspect'),
 # A typed call names the object's own interface: another one is unknown, the engine's has Cancel alone.
 ('/root', 'org.marlo.Automation.CCmdTarget', 'GetCount'), ('/obj/2', 'org.marlo.Automation.IMarlo', 'GetName'),
 ('/root', 'org.marlo.Automation.Engine', 'GetCount'), ('/root', T, 'Invoke', 'iqav', (2, 2, [])),
 ('/obj/2', T, 'GetName'),
]
for c in calls:
    try:
        r = call(*c)
    except Exception as e:
        r = ('EXC', repr(e))
    print(c[:3], '=>', r)
