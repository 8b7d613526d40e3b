#include "writers/cd_writer_mmc.h"

#include "drive/disc_content.h"

uint32_t CCDWriterMMC::GetFreeBlocks() { return WriterFreeBlocks(*this); }
uint32_t CCDWriterMMC::GetNextWritableAddress() { return WriterNextWritableAddress(*this); }
