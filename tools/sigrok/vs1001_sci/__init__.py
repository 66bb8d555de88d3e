##
## The serial control interface of a VS1001-class MP3 decoder chip, for
## libsigrokdecode.
##

'''
The serial control interface (SCI) of a VS1001-class MP3 decoder chip: each
register read and write, with the register's name and value, the bits of MODE by
name and a software reset marked.

Stack it on the spi decoder in mode 0 (CPOL 0, CPHA 0), most significant bit
first, chip select active low, any word size (8 or 16): CLK the SCI clock, MOSI
the chip's data input, MISO its data output, CS# its chip select.

A frame is an instruction byte (0x03 read, 0x02 write), an address byte and one
16-bit data word. An access that begins less than 5 us after the last one ended
is flagged: the chip wants that much quiet after each.
'''

from .pd import Decoder
