/*
 * Turns a probed drive into the object kept for it afterwards. The vendor and model text are
 * looked up in a constant table, the row found is translated through a second table into a class,
 * and where that yields nothing the probe's capability flags decide. The object is then created,
 * here for a plain reader or by the caller's creator for a writer, and receives the probe's state.
 * Nothing is kept between calls, and the probe must already hold its identity and capabilities
 * when it arrives.
 */
#include "drive/drive_factory.h"

#include <cstring>
#include <string>

// The closing all-null row is what stops FindDriveOption, so new rows go above it and need all
// three strings: a null family would end the search early, and a null model cannot be searched
// for. Row order matters only between matching models of equal length. Blanks inside a model
// count: "CD-R   CW-7502" has three in a row and matches only a drive name that has them too.
const CDriveOption kDriveOptionTable[] = {
    {"generic-mmc", "PLEXTOR", "CD-R   PX-W1210"},
    {"generic-mmc", "ASUS", "CD-S340"},
    {"generic-mmc", "ASUS", "CD-S400"},
    {"generic-mmc", "ASUS", "CD-S500/A"},
    {"generic-mmc", "ASUS", "DVD-ROM E608"},
    {"generic-mmc", "E-IDE", "CD-950E/TKU"},
    {"generic-mmc", "E-IDE", "CD-ROM 36X/AKU"},
    {"generic-mmc", "FUNAI", "E295X"},
    {"generic-mmc", "Goldstar", "CD-RW CED-8042B"},
    {"generic-mmc", "HITACHI", "CDR-7730"},
    {"generic-mmc", "HITACHI", "CDR-8435"},
    {"generic-mmc", "LG", "CD-ROM CRD-8480C"},
    {"generic-mmc", "LG", "CD-ROM CRD-8482B"},
    {"generic-mmc", "LG", "DVD-ROM DRN8080B"},
    {"generic-mmc", "LITEON", "CD-ROM"},
    {"generic-mmc", "MATSHITA", "CD-ROM CR-588"},
    {"generic-mmc", "MATSHITA", "CD-ROM CR-589"},
    {"generic-mmc", "MEMOREX", "CD-233E"},
    {"generic-mmc", "MITSUMI", "CD-ROM FX4820"},
    {"generic-mmc", "OPTICS_S", "8622"},
    {"generic-mmc", "PHILIPS", "36X/AKU"},
    {"generic-mmc", "PHILIPS", "CD-ROM PCCD052"},
    {"generic-mmc", "PHILIPS", "E-IDE CD-ROM 36X"},
    {"generic-mmc", "PIONEER", "CD-ROM DR-U32"},
    {"generic-mmc", "PIONEER", "DVD-103"},
    {"generic-mmc", "PIONEER", "DVD-104"},
    {"generic-mmc", "PIONEER", "DVD-105"},
    {"generic-mmc", "SONY", "CD-ROM CDU31A-02"},
    {"generic-mmc", "SONY", "CD-ROM CDU4821"},
    {"generic-mmc", "TEAC", "CD-524E"},
    {"generic-mmc", "TEAC", "CD-532E"},
    {"generic-mmc", "TEAC", "CD-540E"},
    {"generic-mmc", "TOSHIBA", "CD-ROM XM-3206B"},
    {"generic-mmc", "TOSHIBA", "CD-ROM XM-6102B"},
    {"generic-mmc", "TOSHIBA", "CD-ROM XM-6302B"},
    {"generic-mmc", "TOSHIBA", "CD-ROM XM-6402B"},
    {"generic-mmc", "TOSHIBA", "DVD-ROM SD-C2202"},
    {"generic-mmc", "TOSHIBA", "DVD-ROM SD-C2302"},
    {"generic-mmc", "TOSHIBA", "DVD-ROM SD-C2402"},
    {"generic-mmc", "TOSHIBA", "DVD-ROM SD-M1102"},
    {"plextor", "HITACHI", "DVD-ROM GD-2500"},
    {"plextor", "MATSHITA", "CD-ROM CR-506"},
    {"plextor", "MATSHITA", "CR-8008"},
    {"plextor", "NAKAMICH", "MJ-5.16S"},
    {"plextor", "PIONEER", "CD-ROM DR-U03"},
    {"plextor", "PIONEER", "CD-ROM DR-U06"},
    {"plextor", "PIONEER", "CD-ROM DR-U10"},
    {"plextor", "PIONEER", "CD-ROM DR-U12"},
    {"plextor", "PIONEER", "CD-ROM DR-U16"},
    {"plextor", "PIONEER", "DVD-303"},
    {"plextor", "SAF", "CD-R2006PLUS"},
    {"plextor", "SONY", "CD-ROM"},
    {"plextor", "SONY", "CD-ROM CDU-76"},
    {"plextor", "TOSHIBA", "XM-5401"},
    {"plextor-scan", "PLEXTOR", "CD-ROM"},
    {"plextor-scan", "PLEXTOR", "PX-40TS"},
    {"plextor-scan", "PLEXTOR", "PX-63"},
    {"plextor-scan", "TEAC", "CD-ROM CD-532S"},
    {"toshiba", "TOSHIBA", "1504"},
    {"toshiba", "TOSHIBA", "CD-ROM XM-3601B"},
    {"toshiba", "TOSHIBA", "CD-ROM XM-5701TA"},
    {"toshiba", "TOSHIBA", "CD-ROM XM-6201TA"},
    {"toshiba", "TOSHIBA", "CD-ROM XM-6401TA"},
    {"cdd2600", "HP", "CD-Writer 4020"},
    {"cdd2600", "HP", "CD-Writer 6020"},
    {"cdd2600", "IMS", "522"},
    {"cdd2600", "IMS", "CDD2000"},
    {"cdd2600", "KODAK", "PCD-225"},
    {"cdd2600", "PHILIPS", "CDD2000"},
    {"cdd2600", "PHILIPS", "CDD2600"},
    {"cdd2600", "PHILIPS", "CDD522"},
    {"generic-mmc", "AOPEN", "CRW9624"},
    {"generic-mmc", "CREATIVE", "CD-RW RW4424"},
    {"generic-mmc", "GENERIC", "CRD-R800S"},
    {"generic-mmc", "GENERIC", "CRD-RW2"},
    {"generic-mmc", "HP", "CD-Writer+ 7570"},
    {"generic-mmc", "HP", "CD-Writer+ 8100"},
    {"generic-mmc", "HP", "CD-Writer+ 8200"},
    {"generic-mmc", "HP", "CD-Writer+ 9100"},
    {"generic-mmc", "HP", "CD-Writer+ 9110"},
    {"generic-mmc", "HP", "CD-Writer+ 9200"},
    {"generic-mmc", "HP", "CD-Writer+ 9300"},
    {"generic-mmc", "HP", "CD-Writer+ 9600"},
    {"generic-mmc", "LG", "CD-RW CED-8080B"},
    {"generic-mmc", "LITE-ON", "LTR-0841"},
    {"generic-mmc", "MATSHITA", "CD-R   CW-7502"},
    {"generic-mmc", "MATSHITA", "CD-R   CW-7582"},
    {"generic-mmc", "MATSHITA", "CD-R   CW-7585"},
    {"generic-mmc", "MATSHITA", "CD-R   CW-7586"},
    {"generic-mmc", "MATSHITA", "CDRRW01"},
    {"generic-mmc", "MEMOREX", "CD-RW4224"},
    {"generic-mmc", "MITSUMI", "CR-4801"},
    {"generic-mmc", "MITSUMI", "CR-48X5"},
    {"generic-mmc", "OLYMPIC", "RWD RW4224"},
    {"generic-mmc", "PANASONIC", "CD-R   CW-7582"},
    {"generic-mmc", "PHILIPS", "PCA460RW"},
    {"generic-mmc", "PLEXTOR", "CD-R   PX-R412"},
    {"generic-mmc", "PLEXTOR", "CD-R   PX-R820"},
    {"generic-mmc", "PLEXTOR", "CD-R   PX-W1210"},
    {"generic-mmc", "PLEXTOR", "CD-R   PX-W124"},
    {"generic-mmc", "PLEXTOR", "CD-R   PX-W1610"},
    {"generic-mmc", "PLEXTOR", "CD-R   PX-W4220"},
    {"generic-mmc", "PLEXTOR", "CD-R   PX-W8220"},
    {"generic-mmc", "PLEXTOR", "CD-R   PX-W8432"},
    {"generic-mmc", "RICOH", "CD-R/RW MP7060"},
    {"generic-mmc", "RICOH", "CD-R/RW MP7063A"},
    {"generic-mmc", "RICOH", "CD-R/RW MP7080"},
    {"generic-mmc", "RICOH", "DVD/CDRW MP9060"},
    {"generic-mmc", "SAF", "CD-R 8020"},
    {"generic-mmc", "SAF", "CD-RW6424"},
    {"generic-mmc", "SAMSUNG", "CD-R/RW SW-206"},
    {"generic-mmc", "SAMSUNG", "CD-R/RW SW-408B"},
    {"generic-mmc", "SANYO", "CRD-BP3"},
    {"generic-mmc", "SONY", "CRX100"},
    {"generic-mmc", "SONY", "CRX120"},
    {"generic-mmc", "SONY", "CRX140"},
    {"generic-mmc", "SONY", "CRX145"},
    {"generic-mmc", "TDK", "CDRW121032"},
    {"generic-mmc", "TEAC", "CD-R56"},
    {"generic-mmc", "TEAC", "CD-R58"},
    {"generic-mmc", "TEAC", "CD-W512EB"},
    {"generic-mmc", "TEAC", "CD-W54E"},
    {"generic-mmc", "TOSHIBA", "DVD-ROM SD-R1002"},
    {"generic-mmc", "TRAXDATA", "CDRW4260"},
    {"generic-mmc", "WAITEC", "WT624"},
    {"generic-mmc", "YAMAHA", "CDR200"},
    {"generic-mmc", "YAMAHA", "CDR400"},
    {"generic-mmc", "YAMAHA", "CRW2100"},
    {"generic-mmc", "YAMAHA", "CRW2260"},
    {"generic-mmc", "YAMAHA", "CRW4001"},
    {"generic-mmc", "YAMAHA", "CRW4260"},
    {"generic-mmc", "YAMAHA", "CRW4416"},
    {"generic-mmc", "YAMAHA", "CRW6416"},
    {"generic-mmc", "YAMAHA", "CRW8424"},
    {"generic-mmc", "YAMAHA", "CRW8824"},
    {"generic-mmc-raw", "ACER", "8X4X32"},
    {"generic-mmc-raw", "ACER", "CD-R/RW 4X4X32"},
    {"generic-mmc-raw", "ATAPI", "CD-R/RW 4X4X32"},
    {"generic-mmc-raw", "ATAPI", "CD-R/RW CRW6206A"},
    {"generic-mmc-raw", "BTC", "BCE621E"},
    {"generic-mmc-raw", "HP", "CD-Writer+ 7100"},
    {"generic-mmc-raw", "HP", "CD-Writer+ 7200"},
    {"generic-mmc-raw", "IDE-CD", "R/RW 2x2x24"},
    {"generic-mmc-raw", "IDE-CD", "R/RW 4x4x32"},
    {"generic-mmc-raw", "IDE-CD", "ReWritable-2x2x6"},
    {"generic-mmc-raw", "IOMEGA", "ZIPCD 4x650"},
    {"generic-mmc-raw", "LITE-ON", "LTR-12101B"},
    {"generic-mmc-raw", "MEMOREX", "CDRW-2216"},
    {"generic-mmc-raw", "MEMOREX", "CR-622"},
    {"generic-mmc-raw", "MEMOREX", "CRW-1662"},
    {"generic-mmc-raw", "MITSUMI", "2801"},
    {"generic-mmc-raw", "MITSUMI", "CR-4802"},
    {"generic-mmc-raw", "MITSUMI", "CR-4804"},
    {"generic-mmc-raw", "PHILIPS", "CD D4801"},
    {"generic-mmc-raw", "PHILIPS", "CDD 3801/31"},
    {"generic-mmc-raw", "PHILIPS", "CDD3600"},
    {"generic-mmc-raw", "PHILIPS", "CDD3610"},
    {"generic-mmc-raw", "PHILIPS", "CDRW400"},
    {"generic-mmc-raw", "PHILIPS", "PCRW404"},
    {"generic-mmc-raw", "PHILIPS", "PCRW804"},
    {"generic-mmc-raw", "SAMSUNG", "CD-R/RW SW-208B"},
    {"generic-mmc-raw", "TEAC", "CD-W58E"},
    {"generic-mmc-raw", "TRAXDATA", "CDRW2260+"},
    {"generic-mmc-raw", "TRAXDATA", "CRW2260 PRO"},
    {"generic-mmc-raw", "WAITEC", "WT2444EI"},
    {"generic-mmc-raw", "WAITEC", "WT4424"},
    {"ricoh-mp6200", "AOPEN", "CRW620"},
    {"ricoh-mp6200", "PHILIPS", "OMNIWRITER26"},
    {"ricoh-mp6200", "RICOH", "MP6200"},
    {"ricoh-mp6200", "RICOH", "MP6201"},
    {"sony-cdu920", "SONY", "CD-R   CDU920"},
    {"sony-cdu920", "SONY", "CD-R   CDU924"},
    {"sony-cdu948", "SONY", "CD-R   CDU948"},
    {"taiyo-yuden", "T.YUDEN", "CD-WO EW-50"},
    {"teac-cdr55", "JVC", "R2626"},
    {"teac-cdr55", "JVC", "XR-W2010"},
    {"teac-cdr55", "SAF", "CD-R2006PLUS"},
    {"teac-cdr55", "SAF", "CD-R4012"},
    {"teac-cdr55", "SAF", "CD-RW 226"},
    {"teac-cdr55", "TEAC", "CD-R50"},
    {"teac-cdr55", "TEAC", "CD-R55"},
    {"teac-cdr55", "TRAXDATA", "CDR4120"},
    {"yamaha-cdr10x", "YAMAHA", "CDR100"},
    {"yamaha-cdr10x", "YAMAHA", "CDR102"},
    {nullptr, nullptr, nullptr},
};
// The header declares the array without a size, so sizeof can be taken only here and the count is
// exported as a constant. The minus one leaves out the null row.
const size_t kDriveOptionCount = sizeof kDriveOptionTable / sizeof kDriveOptionTable[0] - 1;

// The link from family names to classes. Option rows whose family is not listed here, such as
// plextor or teac-cdr55, can still win the lookup but have no say in the class. Adding a family
// here settles the class of every model the option table files under it, ahead of the drive's own
// flags.
const CDriveFamily kDriveFamilyTable[] = {
    {"generic-mmc", eDriveClass::kCDWriterMMC},
};
// No minus one here: this table has no end marker, and ChooseDriveClass loops over it by count.
const size_t kDriveFamilyCount = sizeof kDriveFamilyTable / sizeof kDriveFamilyTable[0];

// Scans the whole table instead of stopping at the first hit, since a longer and so more specific
// model may follow. For vendor SONY and model "CD-ROM CDU4821", both the generic-mmc row of that
// name (14 characters) and the plextor row "CD-ROM" (6 characters) match; the longer one wins, so
// the family is generic-mmc. The result points into the constant table: it stays valid for the
// life of the program and must not be freed.
const CDriveOption* FindDriveOption(const std::string& vendor, const std::string& model) {
  const CDriveOption* best = nullptr;
  size_t bestLength = 0;
  for (const CDriveOption* row = kDriveOptionTable; row->family != nullptr; ++row) {
    // Padding counts: "HP" followed by blanks is not equal to "HP", so the vendor has to arrive
    // without them.
    if (vendor != row->vendor) continue;  // exact and case-sensitive
    // The row's text may stand anywhere in the drive's model, so "XM-5401" is found in "CD-ROM
    // XM-5401TA".
    if (model.find(row->model) == std::string::npos) continue;
    const size_t length = std::strlen(row->model);
    // The null test lets the first match in whatever its length. The strict comparison then keeps
    // the earlier of two equal lengths: PLEXTOR "CD-R   PX-W1210" is listed twice, and the upper
    // row is the one returned.
    if (best == nullptr || length > bestLength) {
      best = row;
      bestLength = length;
    }
  }
  return best;
}

// The order of the steps is the rule: a row that maps to a class returns at once, so for those
// models the capability flags are not consulted. The flags decide for drives that match no row and
// for rows whose family has no class.
eDriveClass ChooseDriveClass(const CCDDrive& probe) {
  if (const CDriveOption* row = FindDriveOption(probe.GetVendor(), probe.GetModel())) {
    for (size_t i = 0; i < kDriveFamilyCount; ++i) {
      // Compares the text and not the pointers, because the two tables hold separate literals
      // whose addresses need not be equal.
      if (std::strcmp(kDriveFamilyTable[i].family, row->family) == 0)
        return kDriveFamilyTable[i].driveClass;
    }
    // A family without a constructor falls through to the capability test.
  }
  // The gate to the writer classes: with neither flag set the drive becomes a plain CCDDrive and
  // the tests below are not reached.
  if (!probe.GetCapabilityFlag(WriteCDR) && !probe.GetCapabilityFlag(WriteDVDRam))
    return eDriveClass::kCDDrive;
  const CFeatureFlags& f = probe.GetFeatureFlags();
  // One sign of DVD writing is enough, from the feature flags or the capability flags. A drive
  // with WriteCDR and WriteDVDR becomes a kDVDWriter; one with WriteCDR and none of these four
  // becomes a kCDWriterMMC.
  if (f.dvdMinusRWWrite || f.dvdPlusRWWrite || probe.GetCapabilityFlag(WriteDVDRam) ||
      probe.GetCapabilityFlag(WriteDVDR))
    return eDriveClass::kDVDWriter;
  // WriteCDR is surely set here: the gate needed it or WriteDVDRam, and the test above has just
  // ruled out WriteDVDRam.
  return eDriveClass::kCDWriterMMC;
}

// The probe is only read, and the caller owns the result. A null result does not tell whether the
// creator was absent or returned nothing.
std::unique_ptr<CCDDrive> CreateDriveObject(const CCDDrive& probe,
                                            const DriveObjectCreator& creator) {
  const eDriveClass cls = ChooseDriveClass(probe);
  std::unique_ptr<CCDDrive> drive;
  // A plain drive needs no creator, so readers can be built even when none has been wired in.
  if (cls == eDriveClass::kCDDrive) {
    drive = std::make_unique<CCDDrive>();
  } else if (creator) {
    // Reached only with a creator set, because calling an empty std::function throws
    // std::bad_function_call.
    drive = creator(cls);
  }
  if (!drive) return nullptr;
  // No initialising call is made on the new object here, so the probe's findings reach it through
  // this copy. It has to follow the null check, since the creator may have returned nothing.
  drive->CopyStateFrom(probe);
  return drive;
}
