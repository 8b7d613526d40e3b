#pragma once
/* The TCMU ring layout of the kernel's uapi header linux/target_core_user.h, restated in a form
 * C++ compiles (the header itself converts an integer to an enum in an inline helper, and its
 * linux/uio.h redefines struct iovec after glibc's). tcmu_abi_check.c includes both and fails
 * to build when an offset, a size or a constant here differs from the kernel's. */

#include <stdint.h>

#define ORVANE_TCMU_MAILBOX_VERSION 2
#define ORVANE_TCMU_OP_PAD 0
#define ORVANE_TCMU_OP_CMD 1
#define ORVANE_TCMU_OP_TMR 2
#define ORVANE_TCMU_OP_MASK 0x7u
#define ORVANE_TCMU_UFLAG_UNKNOWN_OP 0x1
#define ORVANE_TCMU_UFLAG_READ_LEN 0x2
#define ORVANE_TCMU_SENSE_BUFFERSIZE 96

/* Byte 0 of the shared area. The kernel moves cmd_head, the handler cmd_tail. */
struct orvane_tcmu_mailbox {
  uint16_t version;
  uint16_t flags;
  uint32_t cmdr_off;
  uint32_t cmdr_size;
  uint32_t cmd_head;
  uint8_t reserved[48]; /* cmd_tail is on a cache line of its own */
  uint32_t cmd_tail;
}; /* every field at its natural alignment: the same offsets as the kernel's packed struct */

struct orvane_tcmu_entry_hdr {
  uint32_t len_op; /* length (a multiple of 8) | opcode in the low 3 bits */
  uint16_t cmd_id;
  uint8_t kflags;
  uint8_t uflags;
} __attribute__((packed));

/* An iovec of the ring: base is an offset into the shared area. */
struct orvane_tcmu_iovec {
  uint64_t base;
  uint64_t len;
};

struct orvane_tcmu_cmd_entry {
  struct orvane_tcmu_entry_hdr hdr;
  union {
    struct {
      uint32_t iov_cnt;
      uint32_t iov_bidi_cnt;
      uint32_t iov_dif_cnt;
      uint32_t pad0; /* the kernel's cdb_off is 8-byte aligned */
      uint64_t cdb_off;
      uint64_t pad1;
      uint64_t pad2;
      /* iov_cnt struct orvane_tcmu_iovec follow */
    } __attribute__((packed)) req;
    struct {
      uint8_t scsi_status;
      uint8_t pad1;
      uint16_t pad2;
      uint32_t read_len;
      uint8_t sense_buffer[ORVANE_TCMU_SENSE_BUFFERSIZE];
    } __attribute__((packed)) rsp;
  };
} __attribute__((packed));

/* A task management notice: the kernel reset or aborted something for an initiator. */
struct orvane_tcmu_tmr_entry {
  struct orvane_tcmu_entry_hdr hdr;
  uint8_t tmr_type;
  uint8_t pad1;
  uint16_t pad2;
  uint32_t cmd_cnt; /* 16 bytes of padding follow, then cmd_cnt 16-bit command ids */
} __attribute__((packed));
#define ORVANE_TCMU_TMR_LUN_RESET 5
#define ORVANE_TCMU_TMR_TARGET_WARM_RESET 6
#define ORVANE_TCMU_TMR_TARGET_COLD_RESET 7

/* Where the iovecs of a command entry start. */
#define ORVANE_TCMU_IOV_OFFSET (sizeof(struct orvane_tcmu_entry_hdr) + 40)
