// A block constant kept with the values it was derived from. Deriving one
// (a pow, an exp2, a log2, a sine) costs as much as a few dozen frames of a
// small block; parameters change far less often than blocks run, so a
// constant is derived again only in a block whose inputs differ, bit for bit,
// from the last ones. What comes out is the same bits as deriving it every
// block: the derivation is a pure function of the inputs.
//
// Threads: the engine's own state, used by the audio thread while it
// processes. Nothing here allocates, locks or waits.
#pragma once

#include <array>
#include <cstring>
#include <type_traits>

template <typename Value, typename Input, int kInputs>
class DerivedConstant {
 public:
  using Inputs = std::array<Input, kInputs>;
  static_assert(std::is_trivially_copyable_v<Input> && sizeof(Inputs) == kInputs * sizeof(Input));

  // The value `derive()` gives for these inputs: the kept one when they are
  // the last call's (compared as bits: -0 and 0 count as different), else a
  // new one.
  template <typename Derive>
  const Value& Get(const Inputs& inputs, Derive&& derive) {
    if (!m_valid || std::memcmp(inputs.data(), m_inputs.data(), sizeof(Inputs)) != 0) {
      m_value = derive();
      m_inputs = inputs;
      m_valid = true;
    }
    return m_value;
  }

 private:
  Inputs m_inputs{};
  Value m_value{};
  bool m_valid = false;
};
