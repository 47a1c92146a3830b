// UI thread only (PulseSystem, StartPulseDevice, and the device's Stop and
// SetBufferFrames). Each device renders and writes on its own thread:
// libpulse's threaded main loop, raised to real-time priority on its first
// request for sound.
//
// The desktop's sound server spoken to natively (PulseAudio, and PipeWire
// through its pulse server). Going through ALSA's pulse plugin put a thread
// of normal priority and an unrequested latency between our renderer and the
// server; here the stream asks for its latency itself and the thread that
// fills it is the one that renders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/output_device.h"

namespace quillon::engine {

class Mixer;

// The server's outputs as its clients see them, listed once per process
// (like PortAudio's devices).
class PulseSystem {
 public:
  struct Sink {
    std::string name;         // the server's key for it
    std::string description;  // what the desktop's sound settings show
  };

  // Connects once to list the sinks; false when no server answers.
  bool Ensure();
  bool available() const { return available_; }
  const std::vector<Sink>& sinks() const { return sinks_; }

 private:
  bool tried_ = false;
  bool available_ = false;
  std::vector<Sink> sinks_;
};

// What the stream asks of the server for a Buffer_Frames setting of
// `buffer_frames`: an overall output latency (server side included) of two
// buffers, and a request size of half a buffer, so that the server asks for
// sound four times per latency and a late wake-up still finds three
// quarters of it queued.
struct PulseBufferFrames {
  uint32_t target;   // tlength
  uint32_t request;  // minreq
};
PulseBufferFrames PulseBufferFor(int buffer_frames);

// Plays on sink `sink` ("" = the server's default) at `rate` (the server
// converts any rate), with the latency PulseBufferFor(buffer_frames). Null
// with *error when no server answers or the stream cannot start.
std::unique_ptr<OutputDevice> StartPulseDevice(Mixer& mixer, const std::string& sink, int rate,
                                               int buffer_frames, std::string* error);

}  // namespace quillon::engine
