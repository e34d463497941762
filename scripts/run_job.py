#!/usr/bin/python3
"""Runs the sample print job through the engine's automation over D-Bus.

Usage: run_job.py ENGINE LABEL CSV OUTPUT_FOLDER

Starts ENGINE (a marlou program in an installed product folder) with --automation, opens LABEL,
merges the records of CSV (read with the descriptor beside it, <name>.dsc) and prints them twice:
to the PDF file printer and to a ZPL printer on the file port (the ZPL driver of the product's
devices folder). Writes OUTPUT_FOLDER/<label>.pdf and <label>.zpl, prints their paths and a
one-line summary, and exits 0 when both files hold one label per record.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from marlo_dbus import Engine  # noqa: E402

PDF_PRINTER = 'Marlo PDF,PDF:'
ZPL_PRINTER = 'ZPL 203,FILE:'


def pdf_pages(path):
    with open(path, 'rb') as f:
        return len(re.findall(rb'/Type\s*/Page(?![s\w])', f.read()))


def zpl_labels(path):
    with open(path, 'rb') as f:
        return f.read().count(b'^XA')


def records_of(csv):
    with open(csv, encoding='utf-8-sig') as f:
        return sum(1 for line in f if line.strip()) - 1


def check(ok, what):
    if not ok:
        raise SystemExit(f'run: {what}')


def merge(doc, printer, output):
    # SwitchTo answers FALSE for the printer already chosen; a thermal printer's model name
    # installs a printer of that model on the port given.
    chooser = doc.get('Printer')
    if chooser.get('FullName') != printer:
        check(chooser.call('SwitchTo', printer), f'cannot switch to the printer {printer}')
    if os.path.exists(output):
        os.remove(output)
    # Quantity 1 per record, one copy, no cut, one page copy, from the first position.
    check(doc.call('Merge', 1, 1, 0, 1, 1, output), f'the merge to {output} failed')
    check(os.path.exists(output), f'the merge wrote no {output}')


def main():
    engine_program, label, csv, out = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    stem = os.path.splitext(os.path.basename(label))[0]
    pdf, zpl = (os.path.abspath(os.path.join(out, f'{stem}.{ext}')) for ext in ('pdf', 'zpl'))
    started = time.monotonic()
    engine = Engine.start([engine_program])
    try:
        app = engine.client.root
        doc = app.call('OpenDocument', os.path.abspath(label), True)
        check(doc, f'the engine did not open {label}')
        descriptor = os.path.splitext(csv)[0] + '.dsc'
        check(doc.get('DataBase').call('OpenASCII', os.path.abspath(csv), os.path.abspath(descriptor)),
              f'the engine did not open {csv} with {descriptor}')
        merge(doc, PDF_PRINTER, pdf)
        merge(doc, ZPL_PRINTER, zpl)
        doc.call('Close', False)
    finally:
        status = engine.close()
    seconds = time.monotonic() - started
    check(status == 0, f'the engine ended with {status}')
    records, pages, labels = records_of(csv), pdf_pages(pdf), zpl_labels(zpl)
    print(f'PDF: {pdf}')
    print(f'ZPL: {zpl}')
    print(f'run: {records} labels merged from {os.path.basename(csv)}: PDF {pages} pages, '
          f'ZPL {labels} labels, {seconds:.1f} s')
    check(pages == records and labels == records, 'a printed file does not hold one label per record')


if __name__ == '__main__':
    main()
