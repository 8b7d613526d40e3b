#pragma once
// The track-file notifications of a data track: the record the image fills while it streams its
// entries, and the abstract sender that carries it to the host's thread as kTrackFileMessage.
//
// The sender is called on the streaming thread and waits until the host's thread has handled the
// message; the control implements it over its EventWindow.

#include <cstdint>
#include <string>

#include "platform/automation.h"
#include "platform/event_window.h"

// eTrackFileError as the host sees it.
enum eTrackFileError : int32_t {
  tfeFileOpenError = 0,
  tfeFileCloseError = 1,
  tfeFileReadError = 2,
  tfeFileNoError = 3,
};

// Track-file notification codes.
inline constexpr uint32_t kTrackFileOpened = 0;      // a data entry was opened
inline constexpr uint32_t kTrackFileStarting = 1;    // start of open, before the build
inline constexpr uint32_t kTrackFileOpenFailed = 2;  // a data entry could not be opened
inline constexpr uint32_t kTrackFileComplete = 3;    // close after every expected byte
// A data entry ended before its recorded size (it shrank or failed while being read): the same
// code as an open failure, with tfeFileReadError; zeros stand in for the rest.
inline constexpr uint32_t kTrackFileReadFailed = 2;

struct CTrackFileRecord {
  int16_t trackNumber = 0;
  uint32_t fileIndex = 0;  // 1-based number of the data entry being read
  uint32_t fileCount = 0;
  eTrackFileError error = tfeFileNoError;
  std::string fileName;
};

// What travels in kTrackFileMessage; the handler owns it and the record inside.
class CTrackFileMessage : public CWindowMessage {
 public:
  uint32_t code = 0;
  CTrackFileRecord* record = nullptr;  // owned by this message once it is sent
  EventWindow* window = nullptr;       // where the message goes
  ~CTrackFileMessage() override { delete record; }
};

// The image track event sender.
class CTrackEventSender {
 public:
  virtual ~CTrackEventSender() = default;
  virtual void SetWindow(EventWindow* window) = 0;
  virtual EventWindow* GetWindow() const = 0;
  // Copies the record into a new message and sends it to message.window; waits until handled.
  virtual BOOL SendTrackFile(const CTrackFileMessage& message) = 0;

  // Builds the message with this sender's own window and calls SendTrackFile.
  BOOL Send(uint32_t code, const CTrackFileRecord& record) {
    CTrackFileMessage m;
    m.code = code;
    m.record = new CTrackFileRecord(record);
    m.window = GetWindow();
    return SendTrackFile(m);
  }
};
