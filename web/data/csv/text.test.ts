import { describe, expect, it } from 'vitest';
import { decodeText, NOT_TEXT } from './text';

const TEXT = 'Name,Price\r\nCafé au lait,1500\r\nMama’s pie €,900\r\n';
const utf16be = (s: string) => Buffer.from(s, 'utf16le').swap16();
// Windows-1252 by hand: Latin-1 below 0x100, and the two letters of this text that live at 0x80–0x9f.
const cp1252 = (s: string) => Buffer.from(s.replace(/’/g, '\x92').replace(/€/g, '\x80'), 'latin1');

describe('a picked file becomes text in the encoding it was written in', () => {
  it.each<[string, Buffer, string]>([
    ['UTF-8', Buffer.from(TEXT), 'UTF-8'],
    ['UTF-8 with its mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(TEXT)]), 'UTF-8'],
    ['UTF-16 LE with its mark', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(TEXT, 'utf16le')]), 'UTF-16LE'],
    ['UTF-16 BE with its mark', Buffer.concat([Buffer.from([0xfe, 0xff]), utf16be(TEXT)]), 'UTF-16BE'],
    ['Windows-1252', cp1252(TEXT), 'Windows-1252'],
  ])('%s', (_, bytes, encoding) => {
    expect(decodeText(bytes)).toEqual({ ok: true, text: TEXT, encoding });
  });

  it('reads a long Windows-1252 file whole', () => {
    const long = TEXT.repeat(2000);
    expect(decodeText(cp1252(long))).toEqual({ ok: true, text: long, encoding: 'Windows-1252' });
  });

  it.each<[string, Buffer]>([
    // A byte Windows-1252 leaves undefined, in a file that is not UTF-8 either.
    ['bytes no encoding here defines', Buffer.from('Name,Price\r\nCaf\x81 \xe9,1\r\n', 'latin1')],
    // Valid UTF-8 byte for byte, but every other character is a NUL.
    ['UTF-16 without its mark', Buffer.from(TEXT, 'utf16le')],
    ['a workbook renamed .csv', Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00])],
    ['UTF-16 cut in the middle of a letter', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('Name', 'utf16le'), Buffer.from([0x41])])],
    ['UTF-8 after its mark that is not UTF-8', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), cp1252(TEXT)])],
  ])('refuses %s, and no replacement character comes out', (_, bytes) => {
    expect(decodeText(bytes)).toEqual({ ok: false, problem: NOT_TEXT });
  });

  // A UTF-8 file with one line pasted in from a plain spreadsheet CSV. Read whole as Windows-1252,
  // every "é" of the UTF-8 lines would become "Ã©".
  it.each<[string, Buffer]>([
    ['without a mark', Buffer.concat([Buffer.from('Name,Price\r\nCafé mix,1500\r\n'), cp1252('Café noir,900\r\n'), Buffer.from('Tea,500\r\n')])],
    ['with its mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('Name,Price\r\nCafé mix,1500\r\n'), cp1252('Café noir,900\r\n'), Buffer.from('Tea,500\r\n')])],
  ])('reads a UTF-8 file %s but for one line as UTF-8, marking only what that line could not say', (_, bytes) => {
    expect(decodeText(bytes)).toEqual({ ok: true, text: 'Name,Price\r\nCafé mix,1500\r\nCaf\uFFFD noir,900\r\nTea,500\r\n', encoding: 'UTF-8', mixed: true });
  });

  it('reads an empty file as empty text, for the import to call it empty', () => {
    expect(decodeText(new Uint8Array())).toEqual({ ok: true, text: '', encoding: 'UTF-8' });
  });
});
