##
## The player's link to its changer co-processor, for libsigrokdecode.
##

'''
The changer link of the KARDO player: the player's software UART to the changer
co-processor, decoded into register reads and writes.

Stack it on the uart decoder with 9 data bits, no parity, 1 stop bit, at the
processor clock / 245 (81633 baud at 20 MHz, 163265 at 40 MHz), its TX on the
player's transmit pin (PIO 19) and its RX on the player's receive pin (PIO 18).

Each request of the player is a 9-bit frame, answered by one 8-bit frame of the
co-processor:
 - register + 0x80, ninth bit 1: a read request, answered by the value;
 - register, ninth bit 1: a write's register byte, echoed;
 - value, ninth bit 0: the write's value, echoed;
 - 0xFF, ninth bit 1: a command that awaits no answer.
A read holds when three answers in a row agree; a write when both bytes were
echoed and a full read of the register gives the value back (the update strobe,
register 63, is not read back). A failed try is repeated. An answer counts only
when it starts within the player's wait (600 polls of 31 processor clocks after
the request's stop level).
'''

from .pd import Decoder
