// A time value with its unit. The host's UI unit is film (24 frames per second) unless the
// script host changes it with currentUnit.
// Ownership: a plain value. Threads: main thread only for uiUnit().
#pragma once

#include <maya/MStatus.h>

// Holds a number together with the unit it is counted in and converts between units through
// seconds. The conversions, comparisons and sums rest on as(), which multiplies by the seconds in
// the stored unit and divides by those in the wanted one: 48 kFilm is 48/24 = 2 seconds, or 50
// kPALFrame. Sums and differences keep the unit of the left operand.
class OPENMAYA_EXPORT MTime {
public:
    enum Unit { kInvalid = 0, kHours, kMinutes, kSeconds, kMilliseconds, kGames, kFilm, kPALFrame, kNTSCFrame, kLast };

    MTime() = default;
    MTime(double value, Unit unit = uiUnit()) : fValue(value), fUnit(unit) {}
    double value() const { return fValue; }
    Unit unit() const { return fUnit; }
    double as(Unit unit) const { return fValue * secondsPerUnit(fUnit) / secondsPerUnit(unit); }
    MStatus setValue(double v) {
        fValue = v;
        return MStatus::kSuccess;
    }
    MStatus setUnit(Unit u) {
        // Convert before changing fUnit: as() reads the old unit, and with the order reversed the
        // number would stay as it was under a new unit.
        fValue = as(u);
        fUnit = u;
        return MStatus::kSuccess;
    }
    bool operator==(const MTime& o) const { return as(kSeconds) == o.as(kSeconds); }
    bool operator!=(const MTime& o) const { return !(*this == o); }
    bool operator<(const MTime& o) const { return as(kSeconds) < o.as(kSeconds); }
    MTime operator+(const MTime& o) const { return MTime(fValue + o.as(fUnit), fUnit); }
    MTime operator-(const MTime& o) const { return MTime(fValue - o.as(fUnit), fUnit); }

    static Unit uiUnit();
    static MStatus setUIUnit(Unit unit);
    static double secondsPerUnit(Unit u) {
        switch (u) {
        case kHours:
            return 3600.0;
        case kMinutes:
            return 60.0;
        case kMilliseconds:
            return 0.001;
        case kGames:
            return 1.0 / 15.0;
        case kFilm:
            return 1.0 / 24.0;
        case kPALFrame:
            return 1.0 / 25.0;
        case kNTSCFrame:
            return 1.0 / 30.0;
        // kSeconds ends here, and so do kInvalid and kLast, so the divisor in as() is never zero.
        default:
            return 1.0;
        }
    }

private:
    double fValue = 0.0;
    Unit fUnit = kFilm;
};
