// A fake of the hidapi library, linked into varnel_hidapi_tests in place of the real one on both
// builds, so that the HID channels and both platform backends run unchanged above it. It behaves
// as hidapi's Windows backend does on the points the service's safety rests on:
//
// - a non-blocking hid_read that finds no report leaves its overlapped ReadFile in flight, owned by
//   the thread that issued it; the next hid_read (of any thread) collects it when a report came;
// - hid_close cancels with CancelIo, which cancels only the calling thread's I/O, and then frees the
//   buffer and the OVERLAPPED that a read still in flight would complete into.
//
// A handle freed while its read is in flight, closed on a thread other than the one that issued its
// reads, used after it was closed, or used by two threads at once is not freed for real (so the
// test process stays sound) but recorded as a violation, which the tests check. Every call is
// recorded as an event with its thread and time. Callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fake_hidapi {

struct Collection {
  std::string path;
  std::uint16_t vendorId = 0x28E1;
  std::uint16_t productId = 0xB010;
  std::uint16_t usagePage = 0xFFF0;
  std::uint16_t usage = 0x01;
  std::uint16_t releaseNumber = 0x0100;
  std::string productString = "Panel";
  std::string serialNumber = "SN0001";
};

enum class EventKind {
  Enumerate,      // hid_enumerate
  Open,           // hid_open_path that gave a handle
  ReadIssued,     // hid_read started an overlapped read
  ReadCompleted,  // hid_read collected a read with a report
  ReadFailed,     // hid_read collected a read that failed (the device has gone)
  ReadCancelled,  // hid_close's CancelIo cancelled the calling thread's read
  Write,          // hid_write that reached the device
  Close,          // hid_close
};

std::ostream& operator<<(std::ostream& out, EventKind kind);

struct Event {
  EventKind kind;
  std::string path;
  int handle = 0;  // 1, 2, ... in the order the handles were opened; 0 for Enumerate
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
  std::vector<std::uint8_t> bytes;  // Write: the report
};

// Forgets every collection, handle, event and violation. Handles the service
// still holds must not be used afterwards.
void Reset();

// A collection on the bus, listed by hid_enumerate in the order added.
void AddCollection(const Collection& collection);

// An input report of the collection: every open handle of it gets its own
// copy, as every Windows handle of a HID collection does. Returns how many.
int Input(const std::string& path, const std::vector<std::uint8_t>& report);

// The device leaves: no longer listed or opened. A read in flight stays in
// flight until a hid_read collects it, which then fails, or the issuing
// thread's hid_close cancels it; later reads and writes of its handles fail.
void Unplug(const std::string& path);

std::vector<Event> Events();
std::vector<Event> EventsOf(EventKind kind, const std::string& path);
std::vector<std::string> Violations();

// Handles of the collection not yet closed.
int OpenHandles(const std::string& path);
// Handles of the collection with a read in flight.
int ReadsInFlight(const std::string& path);

}  // namespace fake_hidapi
