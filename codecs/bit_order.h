/* FillOrder 2: coded data stored least significant bit first. */
#ifndef VXTIFF_CODECS_BIT_ORDER_H
#define VXTIFF_CODECS_BIT_ORDER_H

#include <stdint.h>

/* Replaces each of the length bytes at data by its bit-reversed value. */
void reverseBitOrder(uint8_t* data, uint32_t length);

#endif
