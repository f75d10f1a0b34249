/*
 * Keeps each row's input and output records in two parallel arrays. A marker in the output
 * record's SubtitleLanguage tells free, full and deleted slots apart. Every operation reads or
 * writes only that marker and moves both arrays together.
 */
#include "JobSlots.h"

#include <utility>

TJobSlots::TJobSlots(int ACount)
    : IO1(static_cast<std::size_t>(ACount)), OO1(static_cast<std::size_t>(ACount)) {
  Reset();
}

void TJobSlots::Reset() {
  for (TOutputOptions &o : OO1) o.SubtitleLanguage = kSlotFree;
}

int TJobSlots::FindFree() const {
  for (int i = 0; i < Size(); ++i)
    if (Marker(i) == kSlotFree) return i;
  return -1;
}

int TJobSlots::Store(const TInputOptions &AInput, const TOutputOptions &AOutput) {
  int slot = FindFree();
  if (slot < 0) return -1;
  IO1[static_cast<std::size_t>(slot)] = AInput;
  OO1[static_cast<std::size_t>(slot)] = AOutput;
  // Set after the copy, because copying AOutput brings in its own SubtitleLanguage.
  OO1[static_cast<std::size_t>(slot)].SubtitleLanguage = kSlotFull;
  return slot;
}

void TJobSlots::Remove(int AIndex) {
  if (AIndex < 0 || AIndex >= Size()) return;
  OO1[static_cast<std::size_t>(AIndex)].SubtitleLanguage = kSlotDeleted;
  // Swapping the marked slot forward one step at a time moves each later slot down by one. For
  // example, Full, Full, free, free with slot 0 removed gives Full, free, free, DELETED.
  for (int j = AIndex; j < Size() - 1; ++j) Exchange(j, j + 1);
}

void TJobSlots::Exchange(int A, int B) {
  if (A < 0 || B < 0 || A >= Size() || B >= Size() || A == B) return;
  std::swap(IO1[static_cast<std::size_t>(A)], IO1[static_cast<std::size_t>(B)]);
  std::swap(OO1[static_cast<std::size_t>(A)], OO1[static_cast<std::size_t>(B)]);
}

int TJobSlots::Count(const std::string &AMarker) const {
  int n = 0;
  for (const TOutputOptions &o : OO1)
    if (o.SubtitleLanguage == AMarker) ++n;
  return n;
}

bool TJobSlots::InvariantHolds(int ARows) const {
  if (ARows < 0 || ARows > Size()) return false;
  int i = 0;
  for (; i < ARows; ++i)
    if (Marker(i) != kSlotFull) return false;
  for (; i < Size() && Marker(i) == kSlotFree; ++i) {
  }
  for (; i < Size(); ++i)
    if (Marker(i) != kSlotDeleted) return false;
  return true;
}
