// The text peer of bench/receipt_image.sh: what a user scripts with
// ReceiptLine instead of the hub. Reads a text receipt, makes ReceiptLine's
// ESC/POS bytes for an 80 mm printer (48 columns, its multilingual
// encoding, cut at the end) and sends them to a raw TCP printer.
//
//   node receiptline_print.js TEXT_FILE PORT
'use strict';
const fs = require('fs');
const net = require('net');
const receiptline = require('receiptline');

const [file, port] = process.argv.slice(2);
// ReceiptLine markdown: escape its special characters, one line a line.
const doc = fs.readFileSync(file, 'utf8').split('\n')
  .map((l) => l.replace(/[\\|{}~_"`^]/g, (c) => '\\' + c)).join('\n') + '\n=\n';
const bytes = receiptline.transform(doc, { cpl: 48, encoding: 'multilingual', command: 'escpos', cutting: true });
const sock = net.connect(Number(port), '127.0.0.1', () => sock.end(Buffer.from(bytes, 'binary')));
sock.on('error', (e) => { console.error(e.message); process.exit(1); });
