// The frame transport dispatch: SendFrame and ReceiveFrame pick the USB,
// serial or network transport by the stored InterfaceType.
//
// Every transport keeps the same contract:
// - send writes the whole request frame unchanged (command, 16-bit length,
//   payload; the serial transport adds its prefix and checksum) and fails
//   when fewer bytes went out;
// - receive, given the command code and the expected payload length in
//   `length`, waits a bounded time for the response, checks it and returns
//   its payload in `payload` and its payload length in `length`; a short,
//   malformed or mismatched response fails, as does one whose payload does
//   not fit `payload`.
#pragma once

#include <cstdint>
#include <span>

namespace trelvi {

// Sends one request frame on an open device handle. `length` in: the frame's
// size; out: the bytes that went out.
bool SendFrame(std::intptr_t handle, const std::uint8_t* bytes, std::uint32_t& length);

// Receives the response to `command`. `length` in: the payload length
// expected; out: the response's payload length.
bool ReceiveFrame(std::intptr_t handle, std::uint8_t command, std::span<std::uint8_t> payload,
                  std::uint32_t& length);

}  // namespace trelvi
