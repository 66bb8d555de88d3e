##
## The player's link to its changer co-processor, for libsigrokdecode.
##

import sigrokdecode as srd

# The uart decoder's directions: RX is the player's receive pin (the answers), TX its
# transmit pin (the requests).
RX, TX = 0, 1

# A request's stop level begins 2430 processor clocks after its start edge; the player
# then polls 600 times, 31 clocks each, for the answer's start bit. In bit times of 245
# clocks, counted from the request's start edge:
ANSWER_WAIT_BITS = (2430 + 600 * 31) / 245.0
ANSWER_BITS = 10    # start, eight data bits, stop
TRIES_READ = 30
TRIES_WRITE = 50
STROBE = 63         # written without a read-back
COMMAND = 0xFF      # awaits no answer

# The register map.
REGISTERS = {
    0: 'link test', 1: 'disc', 4: 'track count', 5: 'track', 6: 'seconds',
    7: 'minutes', 8: 'resume low', 9: 'resume high', 10: 'position low',
    11: 'position high', 12: 'disc request', 13: 'track request',
    14: 'relative track', 15: 'flags', STROBE: 'update strobe',
}
for _i in range(8):
    REGISTERS[64 + _i] = 'name %d' % (_i + 1)

A_REQUEST, A_ANSWER, A_READ, A_WRITE, A_COMMAND, A_RETRY, A_ERROR = range(7)


def reg_text(reg):
    name = REGISTERS.get(reg)
    return 'register %d (%s)' % (reg, name) if name else 'register %d' % reg


def tries_text(n):
    return '%d %s' % (n, 'try' if n == 1 else 'tries')


class Read:
    '''A register read: tries of up to three requests whose answers must agree.'''

    def __init__(self, reg, ss):
        self.reg = reg
        self.ss = ss
        self.tries = 0
        self.answers = None  # of the try under way; None: no try under way
        self.try_ss = ss
        self.value = None    # once three answers agreed
        self.gave_up = False


class Write:
    '''A register write: the register byte, the value, then a read of the register.'''

    def __init__(self, reg, ss):
        self.reg = reg
        self.ss = ss
        self.tries = 0
        self.value = None
        self.phase = 'register'  # then 'readback', or 'failed' until the next try
        self.readback = None


class Decoder(srd.Decoder):
    api_version = 3
    id = 'kardo_changer'
    name = 'KARDO changer'
    longname = 'KARDO changer co-processor link'
    desc = 'Register reads and writes of the KARDO player with its changer co-processor.'
    license = 'gplv2+'
    inputs = ['uart']
    outputs = []
    tags = ['Automotive']
    annotations = (
        ('request', 'Request'),
        ('answer', 'Answer'),
        ('read', 'Register read'),
        ('write', 'Register write'),
        ('command', 'Command'),
        ('retry', 'Retry'),
        ('error', 'Error'),
    )
    annotation_rows = (
        ('requests', 'Requests', (A_REQUEST,)),
        ('answers', 'Answers', (A_ANSWER,)),
        ('transactions', 'Transactions', (A_READ, A_WRITE, A_COMMAND)),
        ('retries', 'Retries', (A_RETRY,)),
        ('errors', 'Errors', (A_ERROR,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.bit = None       # samples per bit, from the uart's data bits
        self.has_data = [False, False]  # the frame under way has its data bits
        self.pending = None   # the last request, while its answer may still come
        self.waited_for = None  # the last request, once the player stopped waiting for it
        self.txn = None       # the transaction under way
        self.last_es = 0

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def put_ann(self, ss, es, cls, texts):
        self.put(ss, max(es, ss), self.out_ann, [cls, texts])

    # --- frames ----------------------------------------------------------------

    def decode(self, ss, es, data):
        ptype, rxtx, pdata = data
        if ptype == 'DATA':
            bits = pdata[1]
            if len(bits) > 1:
                self.bit = (bits[-1][1] - bits[0][1]) / float(len(bits) - 1)
            self.has_data[rxtx] = True
            return
        if ptype == 'IDLE' and rxtx == RX and self.pending and es > self.pending['deadline']:
            # The receive line was still idle when the player stopped waiting.
            self.expire(es)
            return
        # A frame without data bits is a start bit that did not last: a glitch.
        if ptype != 'FRAME' or not self.has_data[rxtx]:
            return
        self.has_data[rxtx] = False
        value, valid = pdata
        if rxtx == TX:
            self.request(ss, es, value, valid)
        else:
            self.answer(ss, value)

    def request(self, ss, es, value, valid):
        self.expire(ss)
        self.waited_for = None
        byte, ninth = value & 0xFF, (value >> 8) & 1
        if not valid:
            self.error(ss, es, 'request 0x%03X without its stop bit' % value, 'no stop bit')
        if ninth and byte == COMMAND:
            texts = ['command 0xFF', 'FF']
        elif ninth and byte & 0x80:
            texts = ['read request: ' + reg_text(byte & 0x7F), 'read %d' % (byte & 0x7F),
                     'R%d' % (byte & 0x7F)]
        elif ninth:
            texts = ['write: ' + reg_text(byte), 'write %d' % byte, 'W%d' % byte]
        else:
            texts = ['value 0x%02X' % byte, '0x%02X' % byte]
        self.put_ann(ss, es, A_REQUEST, texts)
        if ninth and byte == COMMAND:
            # Nothing is awaited: the exchange is complete as sent.
            self.abandon()
            self.put_ann(ss, es, A_COMMAND, ['command 0xFF, no answer awaited', 'command FF',
                                             'FF'])
            self.last_es = es
            return
        self.pending = {'ss': ss, 'es': es, 'byte': byte, 'ninth': ninth,
                        'deadline': ss + ANSWER_WAIT_BITS * self.bit}

    def answer(self, ss, value):
        es = int(ss + ANSWER_BITS * self.bit)
        byte = value & 0xFF
        self.put_ann(ss, es, A_ANSWER, ['answer 0x%02X' % byte, '0x%02X' % byte])
        if not (value >> 8) & 1:
            # The ninth data bit of the uart is the answer's stop bit.
            self.error(ss, es, 'answer 0x%02X without its stop bit' % byte, 'no stop bit')
        p = self.pending
        if p is not None and ss > p['deadline']:
            self.expire(ss)
            p = None
        if p is None:
            if self.waited_for:
                self.error(ss, es, 'answer 0x%02X after the player stopped waiting' % byte,
                           'late answer')
            else:
                self.error(ss, es, 'answer 0x%02X to no request' % byte, 'no request')
            self.waited_for = None
            return
        self.pending = None
        self.exchange(p, (ss, es, byte), es)

    def expire(self, now):
        '''A request still open when the next one starts got no answer: the player
        sends nothing while it waits.'''
        p = self.pending
        if p is not None:
            self.pending = None
            self.waited_for = p
            self.exchange(p, None, int(min(now, p['deadline'])))

    # --- transactions ----------------------------------------------------------

    def exchange(self, req, ans, es):
        '''One request with its answer (ss, es, byte), or None when none came.'''
        byte, ninth = req['byte'], req['ninth']
        if ninth and byte & 0x80:
            self.read_request(req, ans, es)
        elif ninth:
            self.write_register(req, ans, es)
        else:
            self.write_value(req, ans, es)
        self.last_es = es

    def missing(self, req, es):
        self.error(req['ss'], es, 'answer missing: ' + self.what(req), 'no answer')

    def what(self, req):
        byte = req['byte']
        if byte & 0x80:
            return 'read request of ' + reg_text(byte & 0x7F)
        return 'write of ' + reg_text(byte)

    def error(self, ss, es, long_text, short_text):
        self.put_ann(ss, es, A_ERROR, [long_text, short_text, 'E'])

    def done(self, cls, t, value, es):
        verb = 'read' if cls == A_READ else 'write'
        self.put_ann(t.ss, es, cls, [
            '%s %s = 0x%02X, %s' % (verb, reg_text(t.reg), value, tries_text(t.tries)),
            '%s %d = 0x%02X' % (verb, t.reg, value), '%s%d=%02X' % (verb[0].upper(), t.reg, value)])
        self.txn = None

    def read_request(self, req, ans, es):
        reg = req['byte'] & 0x7F
        t = self.txn
        if isinstance(t, Write) and t.phase == 'readback' and t.reg == reg:
            rd = t.readback
            self.read_step(rd, req, ans, es, ' (read-back)')
            if rd.value is not None and rd.value == t.value:
                self.done(A_WRITE, t, t.value, es)
            elif rd.value is not None:
                self.error(rd.ss, es, 'read back 0x%02X, not 0x%02X: %s'
                           % (rd.value, t.value, reg_text(reg)), 'read-back differs')
                self.write_failed(t, es)
            elif rd.gave_up:
                self.error(rd.ss, es, 'read-back of %s failed after %s'
                           % (reg_text(reg), tries_text(rd.tries)), 'read-back failed')
                self.write_failed(t, es)
            return
        if not (isinstance(t, Read) and t.reg == reg):
            self.abandon()
            t = self.txn = Read(reg, req['ss'])
        self.read_step(t, req, ans, es, '')
        if t.value is not None:
            self.done(A_READ, t, t.value, es)
        elif t.gave_up:
            self.error(t.ss, es, 'read of %s failed after %s'
                       % (reg_text(reg), tries_text(t.tries)), 'read failed')
            self.txn = None

    def read_step(self, rd, req, ans, es, what):
        if rd.answers is None:
            rd.tries += 1
            rd.answers = []
            rd.try_ss = req['ss']
            if rd.tries > 1:
                self.put_ann(req['ss'], req['es'], A_RETRY, [
                    'try %d of the read of %s%s' % (rd.tries, reg_text(rd.reg), what),
                    'try %d' % rd.tries, 'T%d' % rd.tries])
        if ans is None:
            self.missing(req, es)
        elif rd.answers and ans[2] != rd.answers[0]:
            self.error(rd.try_ss, es, 'answers disagree: 0x%s from %s'
                       % (', 0x'.join('%02X' % a for a in rd.answers + [ans[2]]), reg_text(rd.reg)),
                       'answers disagree')
            ans = None
        if ans is None:
            # The try ends here; the player sleeps and begins the next.
            rd.answers = None
            rd.gave_up = rd.tries >= TRIES_READ
            return
        rd.answers.append(ans[2])
        if len(rd.answers) == 3:
            rd.value = ans[2]

    def write_register(self, req, ans, es):
        reg = req['byte']
        t = self.txn
        if not (isinstance(t, Write) and t.reg == reg and t.phase == 'failed'):
            self.abandon()
            t = self.txn = Write(reg, req['ss'])
        t.tries += 1
        t.phase = 'register'
        t.readback = None
        if t.tries > 1:
            self.put_ann(req['ss'], req['es'], A_RETRY, [
                'try %d of the write of %s' % (t.tries, reg_text(reg)),
                'try %d' % t.tries, 'T%d' % t.tries])
        if ans is None:
            self.missing(req, es)
            self.write_failed(t, es)
        elif ans[2] != reg:
            self.error(ans[0], ans[1], 'wrong echo: 0x%02X for %s' % (ans[2], reg_text(reg)),
                       'wrong echo')
            self.write_failed(t, ans[1])

    def write_value(self, req, ans, es):
        value = req['byte']
        t = self.txn
        if not (isinstance(t, Write) and t.phase == 'register'):
            # The co-processor ignores a value without a write's register byte.
            self.error(req['ss'], req['es'], 'value 0x%02X without a write' % value, 'stray value')
            return
        t.value = value
        if ans is None:
            self.error(req['ss'], es, 'answer missing: value 0x%02X of %s' % (value, reg_text(t.reg)),
                       'no answer')
            self.write_failed(t, es)
        elif ans[2] != value:
            self.error(ans[0], ans[1], 'wrong echo: 0x%02X for the value 0x%02X of %s'
                       % (ans[2], value, reg_text(t.reg)), 'wrong echo')
            self.write_failed(t, es)
        elif t.reg == STROBE:
            self.done(A_WRITE, t, value, es)
        else:
            t.phase = 'readback'
            t.readback = Read(t.reg, req['es'])

    def write_failed(self, t, es):
        '''A try of the write failed: the player sleeps and begins the next, or gives up.'''
        t.phase = 'failed'
        if t.tries >= TRIES_WRITE:
            self.error(t.ss, es, 'write of %s failed after %s'
                       % (reg_text(t.reg), tries_text(t.tries)), 'write failed')
            self.txn = None

    def abandon(self):
        '''The transaction under way ends unfinished: another one begins.'''
        t = self.txn
        self.txn = None
        if t is None:
            return
        verb = 'read' if isinstance(t, Read) else 'write'
        self.error(t.ss, self.last_es, '%s of %s broken off after %s'
                   % (verb, reg_text(t.reg), tries_text(t.tries)), verb + ' broken off')
