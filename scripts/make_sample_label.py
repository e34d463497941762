#!/usr/bin/python3
"""Makes the sample product label of product/Samples through the engine's own automation.

Usage: make_sample_label.py ENGINE FOLDER

ENGINE is a marlou program in an installed product folder; FOLDER receives products.csv (100
records) with its descriptor products.dsc, logo.png and product.lab. The label is 100 x 60 mm, one label a page: the product's
name and price from the CSV database, a serial counter, today's date, a Code 128 of the SKU, a QR
code of the product's link and the logo picture. scripts/make-sample.sh runs this against the
repository's product folder.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from marlo_dbus import Engine  # noqa: E402

RECORDS = 100
FIRST_SERIAL = 100001
CODE128, QRCODE = 60, 123
KIND_COUNTER, KIND_DATE, KIND_DATABASE = 1, 3, 7
TEXT, BARCODE, IMAGE = 1, 2, 3
HR_BELOW = 1
PDF_PRINTER = 'Marlo PDF,PDF:'

FRUITS = ['Apple', 'Pear', 'Plum', 'Cherry', 'Apricot', 'Quince', 'Fig', 'Grape', 'Peach', 'Lemon']
KINDS = ['Jam', 'Juice', 'Syrup', 'Jelly', 'Compote', 'Cider', 'Chutney', 'Sorbet', 'Tart', 'Cordial']


def record(n):
    """The n-th record (1-based): SKU, NAME, PRICE, LINK."""
    sku = f'MRL-{n:05d}'
    name = f'{FRUITS[(n - 1) % 10]} {KINDS[(n - 1) // 10 % 10]} No. {n}'
    price = f'{(n * 37) % 2000 / 100 + 1:.2f}'
    return sku, name, price, f'https://example.com/p/{sku}'


def write_csv(path):
    with open(path, 'w', encoding='utf-8', newline='') as f:
        f.write('SKU,NAME,PRICE,LINK\r\n')
        for n in range(1, RECORDS + 1):
            f.write(','.join(record(n)) + '\r\n')


def write_descriptor(path):
    """The descriptor the Database object reads the CSV with: comma separated, UTF-8, a header line
    of field names."""
    with open(path, 'w', encoding='utf-8', newline='') as f:
        f.write('; products.dsc - describes products.csv\r\n[Format]\r\nLayout=Delimited\r\n'
                'Separator=Comma\r\nQuote=DoubleQuote\r\nHeader=1\r\nCodePage=UTF-8\r\n')


def write_logo(path, size=96):
    """A monochrome mark (a ring around a diamond) as a 1-bit PNG, written without any library."""
    rows = []
    c = (size - 1) / 2
    for y in range(size):
        bits = []
        for x in range(size):
            r = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            ink = (0.40 * size <= r <= 0.48 * size) or abs(x - c) + abs(y - c) <= 0.25 * size
            bits.append(0 if ink else 1)
        row = bytearray([0])
        for i in range(0, size, 8):
            byte = 0
            for b in bits[i:i + 8]:
                byte = byte << 1 | b
            row.append(byte << (8 - len(bits[i:i + 8])))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 1, 0, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


def make_label(app, folder):
    doc = app.get('ActiveDocument')
    # Made on the PDF printer whatever printer the station used last (SwitchTo answers FALSE for
    # the printer already chosen).
    printer = doc.get('Printer')
    if printer.get('FullName') != PDF_PRINTER and not printer.call('SwitchTo', PDF_PRINTER):
        raise SystemExit(f'make_sample_label: cannot choose the printer {PDF_PRINTER}')
    app.get('Options').put('MeasureSystem', 0)   # lengths in hundredths of a millimetre
    stock = doc.get('Format')
    for prop, value in [('PageWidth', 10000), ('PageHeight', 6000), ('LabelWidth', 10000),
                        ('LabelHeight', 6000), ('RowCount', 1), ('ColumnCount', 1)]:
        stock.put(prop, value)
    variables = doc.get('Variables')
    for field in ('SKU', 'NAME', 'PRICE', 'LINK'):
        # A new variable holds 25 characters; the fields take up to 100.
        variables.call('Add', KIND_DATABASE, field).put('Length', 100)
    serial = variables.call('Add', KIND_COUNTER, 'SERIAL')
    serial.put('Value', str(FIRST_SERIAL))
    serial.put('MaxValue', '999999')
    today = variables.call('Add', KIND_DATE, 'TODAY')
    today.put('Format', 'yyyy-mm-dd')
    objects = doc.get('DocObjects')

    def text(name, left, top, width, height, variable=None, value=None, size=None, bold=False):
        t = objects.call('Add', TEXT, name)
        t.call('Bound', left, top, left + width, top + height)
        if variable:
            t.put('VariableName', variable)
        else:
            t.put('Value', value)
        font = t.get('Font')
        font.put('Name', 'DejaVu Sans')
        if size:
            font.put('Size', size)
        font.put('Bold', bold)
        return t

    text('Name', 2600, 300, 7100, 700, variable='NAME', size=14, bold=True)
    text('PriceCaption', 2600, 1150, 1500, 500, value='Price:', size=10)
    text('Price', 4100, 1150, 2000, 500, variable='PRICE', size=10, bold=True)
    text('SerialCaption', 2600, 1700, 1500, 500, value='Serial:', size=10)
    text('Serial', 4100, 1700, 2000, 500, variable='SERIAL', size=10)
    text('DateCaption', 2600, 2250, 1500, 500, value='Packed:', size=10)
    text('Date', 4100, 2250, 2400, 500, variable='TODAY', size=10)

    logo = objects.call('Add', IMAGE, 'Logo')
    logo.put('FileName', os.path.join(folder, 'logo.png'))
    logo.call('Bound', 300, 300, 2300, 2300)

    code = objects.call('Add', BARCODE, 'SkuCode')
    code.put('Symbology', CODE128)
    code.put('VariableName', 'SKU')
    code.put('Left', 300)
    code.put('Top', 3200)
    code.put('BarHeight', 1500)
    code.put('NarrowBarWidth', 33)
    code.put('HRPosition', HR_BELOW)
    qr = objects.call('Add', BARCODE, 'LinkCode')
    qr.put('Symbology', QRCODE)
    qr.put('VariableName', 'LINK')
    qr.put('Left', 7200)
    qr.put('Top', 2600)
    # Square modules of 0.6 mm through the 2D options.
    code2d = qr.get('Code2D')
    code2d.put('ModuleX', 60)
    code2d.put('ModuleY', 60)
    return doc


def main():
    engine_program, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    write_csv(os.path.join(folder, 'products.csv'))
    write_descriptor(os.path.join(folder, 'products.dsc'))
    write_logo(os.path.join(folder, 'logo.png'))
    engine = Engine.start([engine_program])
    try:
        doc = make_label(engine.client.root, folder)
        label = os.path.join(folder, 'product.lab')
        if os.path.exists(label):
            os.remove(label)
        if not doc.call('SaveAs', label):
            raise SystemExit(f'make_sample_label: the engine did not save {label}')
        doc.call('Close', False)
    finally:
        status = engine.close()
    if status != 0:
        raise SystemExit(f'make_sample_label: the engine ended with {status}')
    print(label)


if __name__ == '__main__':
    main()
