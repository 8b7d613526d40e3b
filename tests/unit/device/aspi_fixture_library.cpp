// A stand-in ASPI-style layer for the load test: reports three host adapters in the low byte of
// its support information (the high bytes carry a status the transport must ignore) and refuses
// every request block.

extern "C" {
__attribute__((visibility("default"))) unsigned int GetASPI32SupportInfo() { return 0x0001A503u; }
__attribute__((visibility("default"))) unsigned int SendASPI32Command(void*) { return 0; }
}
