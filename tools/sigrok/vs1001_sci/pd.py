##
## The serial control interface of a VS1001-class MP3 decoder chip, for
## libsigrokdecode.
##

import sigrokdecode as srd

READ, WRITE = 0x03, 0x02
FRAME_BITS = 32
QUIET_US = 5.0

REGISTERS = {
    0: 'MODE', 1: 'STATUS', 2: 'INT_FCTLH', 3: 'CLOCKF', 4: 'DECODE_TIME', 5: 'AUDATA',
    6: 'WRAM', 7: 'WRAMADDR', 8: 'HDAT0', 9: 'HDAT1', 10: 'AIADDR', 11: 'VOL',
    13: 'AICTRL0', 14: 'AICTRL1',
}
MODE, CLOCKF, VOL = 0, 3, 11
MODE_RESET = 0x0004
MODE_BITS = (
    (0x0001, 'DIFF'), (0x0002, 'FFWD'), (0x0004, 'RESET'), (0x0008, 'MP12'),
    (0x0010, 'PDOWN'), (0x0020, 'DAC'), (0x0040, 'DACMONO'), (0x0080, 'BASS'),
    (0x0100, 'DACT'), (0x0200, 'BYTEORD'), (0x0400, 'IBMODE'), (0x0800, 'IBCLK'),
)

A_READ, A_WRITE, A_RESET, A_WARNING, A_ERROR = range(5)


def reg_name(addr):
    return REGISTERS.get(addr, 'register %d' % addr)


def meaning(addr, value):
    '''What a value of the register says, as far as it says more than its number.'''
    if addr == MODE:
        names = [n for bit, n in MODE_BITS if value & bit]
        rest = value & ~sum(bit for bit, _ in MODE_BITS)
        if rest:
            names.append('0x%04X' % rest)
        return ' '.join(names) if names else 'no bits'
    if addr == CLOCKF:
        return '%.3f MHz input%s' % ((value & 0x7FFF) * 2000 / 1e6,
                                    ', doubled' if value & 0x8000 else '')
    if addr == VOL:
        return 'left -%.1f dB, right -%.1f dB' % ((value >> 8) / 2.0, (value & 0xFF) / 2.0)
    return None


class Decoder(srd.Decoder):
    api_version = 3
    id = 'vs1001_sci'
    name = 'VS1001 SCI'
    longname = 'VS1001 serial control interface'
    desc = 'Register reads and writes of a VS1001-class MP3 decoder chip.'
    license = 'gplv2+'
    inputs = ['spi']
    outputs = []
    tags = ['Audio', 'IC']
    annotations = (
        ('read', 'Register read'),
        ('write', 'Register write'),
        ('reset', 'Software reset'),
        ('warning', 'Warning'),
        ('error', 'Error'),
    )
    annotation_rows = (
        ('accesses', 'Accesses', (A_READ, A_WRITE)),
        ('resets', 'Resets', (A_RESET,)),
        ('problems', 'Problems', (A_WARNING, A_ERROR)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.selected = False
        self.ss = 0
        self.si = []
        self.so = []
        self.last_end = None

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def put_ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def decode(self, ss, es, data):
        ptype, d1, d2 = data
        if ptype == 'CS-CHANGE':
            if d1 == 1 and d2 == 0:
                self.begin(ss)
            elif d1 == 0 and d2 == 1:
                self.end(ss)
        elif ptype == 'BITS' and self.selected:
            # Each list holds the word's bits, the last one first.
            if d1:
                self.si.extend(b[0] for b in reversed(d1))
            if d2:
                self.so.extend(b[0] for b in reversed(d2))

    def begin(self, ss):
        self.selected = True
        self.ss = ss
        self.si, self.so = [], []
        if self.last_end is None or not self.samplerate:
            return
        us = (ss - self.last_end) * 1e6 / self.samplerate
        if us < QUIET_US:
            self.put_ann(self.last_end, ss, A_WARNING, [
                'access %.2f us after the last one ended (the chip needs %.0f us)' % (us, QUIET_US),
                'too soon', 'W'])

    def end(self, es):
        if not self.selected:
            return
        self.selected = False
        self.last_end = es
        ss = self.ss
        n = max(len(self.si), len(self.so))
        if n != FRAME_BITS:
            self.put_ann(ss, es, A_ERROR, ['frame of %d bits, not %d' % (n, FRAME_BITS),
                                          '%d bits' % n, 'E'])
            return
        if not self.si:
            self.put_ann(ss, es, A_ERROR, ['no data input to the chip', 'no SI', 'E'])
            return
        word = lambda bits: sum(b << (15 - i) for i, b in enumerate(bits))
        op, addr = word(self.si[:16]) >> 8, word(self.si[:16]) & 0xFF
        if op == WRITE:
            value, cls, verb = word(self.si[16:]), A_WRITE, 'write'
        elif op == READ and self.so:
            value, cls, verb = word(self.so[16:]), A_READ, 'read'
        elif op == READ:
            self.put_ann(ss, es, A_ERROR, ['read without the chip\'s data output', 'no SO', 'E'])
            return
        else:
            self.put_ann(ss, es, A_ERROR, ['instruction 0x%02X is neither read nor write' % op,
                                          'instruction 0x%02X' % op, 'E'])
            return
        name = reg_name(addr)
        text = '%s %s = 0x%04X' % (verb, name, value)
        m = meaning(addr, value)
        self.put_ann(ss, es, cls, [text + (': ' + m if m else ''), text,
                                   '%s %s' % (verb[0].upper(), name)])
        if op == WRITE and addr == MODE and value & MODE_RESET:
            self.put_ann(ss, es, A_RESET, ['software reset', 'reset', 'R'])
