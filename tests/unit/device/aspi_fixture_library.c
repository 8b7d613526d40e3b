/* A stand-in ASPI-style layer for the load test: reports three host adapters in the low byte of
   its support information (the high bytes carry a status the transport must ignore) and refuses
   every request block. */
unsigned int GetASPI32SupportInfo(void) { return 0x0001A503u; }
unsigned int SendASPI32Command(void* srb) {
  (void)srb;
  return 0;
}
