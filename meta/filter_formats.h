/* The host's format codes that name a stored form of this filter: the
 * metadata queries answer only for files the host knows as one of ours. */
#ifndef VXTIFF_META_FILTER_FORMATS_H
#define VXTIFF_META_FILTER_FORMATS_H

#include <stdint.h>

/* 1 when `format` is one of the FMT_ codes of vxtiff.h, else 0. */
int32_t isFilterFormat(int32_t format);

#endif
