#pragma once
// CISOImage: the ISO9660/Joliet image, which is also the data track. This first form holds the
// settings the control forwards (identifiers, Joliet and naming flags); the tree, layout,
// descriptors and stream grow here.

#include <array>
#include <string>

#include "platform/automation.h"

// The nine descriptor identifiers, in the order of the control's properties.
enum class eVolumeIdentifier {
  kVolume = 0,
  kSystem,
  kVolumeSet,
  kPublisher,
  kDataPreparer,
  kApplication,
  kCopyrightFile,
  kAbstractFile,
  kBiblioFile,
};
inline constexpr int kVolumeIdentifierCount = 9;

class CISOImage {
 public:
  CISOImage() { ResetIdentifiers(); }
  virtual ~CISOImage() = default;

  void SetIdentifier(eVolumeIdentifier which, const std::string& text) {
    m_identifiers[static_cast<int>(which)] = text;
  }
  const std::string& GetIdentifier(eVolumeIdentifier which) const {
    return m_identifiers[static_cast<int>(which)];
  }

  void SetJoliet(BOOL on) { m_bJoliet = on ? TRUE : FALSE; }
  BOOL GetJoliet() const { return m_bJoliet; }
  void SetLevel1(BOOL on) { m_bLevel1 = on ? TRUE : FALSE; }
  BOOL GetLevel1() const { return m_bLevel1; }
  void SetUseFileDates(BOOL on) { m_bUseFileDates = on ? TRUE : FALSE; }
  BOOL GetUseFileDates() const { return m_bUseFileDates; }
  void SetUseVersionDelimiters(BOOL on) { m_bUseVersionDelimiters = on ? TRUE : FALSE; }
  BOOL GetUseVersionDelimiters() const { return m_bUseVersionDelimiters; }

  // Identifier defaults: volume "NEWDISC", application "VARNHOLT", the rest empty.
  void ResetIdentifiers() {
    for (auto& s : m_identifiers) s.clear();
    m_identifiers[static_cast<int>(eVolumeIdentifier::kVolume)] = "NEWDISC";
    m_identifiers[static_cast<int>(eVolumeIdentifier::kApplication)] = "VARNHOLT";
  }

 private:
  std::array<std::string, kVolumeIdentifierCount> m_identifiers;
  BOOL m_bJoliet = TRUE;
  BOOL m_bLevel1 = TRUE;
  BOOL m_bUseFileDates = FALSE;
  BOOL m_bUseVersionDelimiters = TRUE;
};
