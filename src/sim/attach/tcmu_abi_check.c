/* Builds only when tcmu_abi.h matches the kernel's own uapi header. */
#include <stddef.h>
#include <sys/uio.h>
#define __LINUX_UIO_H /* glibc's struct iovec is the kernel's */
#include <linux/target_core_user.h>

#include "sim/attach/tcmu_abi.h"

/* Both offsets are compile-time constants, so a mismatch stops the build with the field's name as
   the message. The field must bear the same name in both structs. */
#define SAME_OFFSET(kernel, ours, field) \
  _Static_assert(offsetof(struct kernel, field) == offsetof(struct ours, field), #field)

SAME_OFFSET(tcmu_mailbox, orvane_tcmu_mailbox, version);
SAME_OFFSET(tcmu_mailbox, orvane_tcmu_mailbox, flags);
SAME_OFFSET(tcmu_mailbox, orvane_tcmu_mailbox, cmdr_off);
SAME_OFFSET(tcmu_mailbox, orvane_tcmu_mailbox, cmdr_size);
SAME_OFFSET(tcmu_mailbox, orvane_tcmu_mailbox, cmd_head);
/* 16 bytes of fields and 48 reserved ones put cmd_tail at 64; this check also covers the size of
   the reserved block. */
SAME_OFFSET(tcmu_mailbox, orvane_tcmu_mailbox, cmd_tail);
SAME_OFFSET(tcmu_cmd_entry_hdr, orvane_tcmu_entry_hdr, len_op);
SAME_OFFSET(tcmu_cmd_entry_hdr, orvane_tcmu_entry_hdr, cmd_id);
SAME_OFFSET(tcmu_cmd_entry_hdr, orvane_tcmu_entry_hdr, uflags);
SAME_OFFSET(tcmu_cmd_entry, orvane_tcmu_cmd_entry, req.iov_cnt);
/* 8 bytes of header and four 32-bit fields put cdb_off at 24. */
SAME_OFFSET(tcmu_cmd_entry, orvane_tcmu_cmd_entry, req.cdb_off);
SAME_OFFSET(tcmu_cmd_entry, orvane_tcmu_cmd_entry, rsp.scsi_status);
SAME_OFFSET(tcmu_cmd_entry, orvane_tcmu_cmd_entry, rsp.read_len);
/* The sense buffer starts at 16, so its 96 bytes end the entry at 112. */
SAME_OFFSET(tcmu_cmd_entry, orvane_tcmu_cmd_entry, rsp.sense_buffer);
/* The iovecs start at 48: the 8-byte header and 40 bytes of request fields. */
_Static_assert(offsetof(struct tcmu_cmd_entry, req.iov) == ORVANE_TCMU_IOV_OFFSET, "iovecs");
_Static_assert(sizeof(struct tcmu_cmd_entry) == sizeof(struct orvane_tcmu_cmd_entry), "entry");
/* Ours is 16 bytes on any platform, so a 32-bit build, where struct iovec has 8, stops here. */
_Static_assert(sizeof(struct iovec) == sizeof(struct orvane_tcmu_iovec), "iovec");
_Static_assert(offsetof(struct iovec, iov_len) == offsetof(struct orvane_tcmu_iovec, len), "iov_len");
_Static_assert(TCMU_MAILBOX_VERSION == ORVANE_TCMU_MAILBOX_VERSION, "version");
_Static_assert(TCMU_OP_PAD == ORVANE_TCMU_OP_PAD && TCMU_OP_CMD == ORVANE_TCMU_OP_CMD &&
               TCMU_OP_TMR == ORVANE_TCMU_OP_TMR && TCMU_OP_MASK == ORVANE_TCMU_OP_MASK, "ops");
_Static_assert(TCMU_UFLAG_UNKNOWN_OP == ORVANE_TCMU_UFLAG_UNKNOWN_OP &&
               TCMU_UFLAG_READ_LEN == ORVANE_TCMU_UFLAG_READ_LEN, "uflags");
SAME_OFFSET(tcmu_tmr_entry, orvane_tcmu_tmr_entry, tmr_type);
SAME_OFFSET(tcmu_tmr_entry, orvane_tcmu_tmr_entry, cmd_cnt);
_Static_assert(TCMU_TMR_LUN_RESET == ORVANE_TCMU_TMR_LUN_RESET &&
               TCMU_TMR_TARGET_WARM_RESET == ORVANE_TCMU_TMR_TARGET_WARM_RESET &&
               TCMU_TMR_TARGET_COLD_RESET == ORVANE_TCMU_TMR_TARGET_COLD_RESET, "tmr types");
_Static_assert(TCMU_SENSE_BUFFERSIZE == ORVANE_TCMU_SENSE_BUFFERSIZE, "sense");
