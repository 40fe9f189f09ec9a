#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/geoip_reader.h"

namespace kavrelo {

// The addresses of alert lines waiting for their map step: the first and, when the line names
// one, the second address of each line, copied out of it (the event log may release a written
// line from memory before the step runs). Kept flat, so that the steps of a drain can be run
// in one pass that asks the GeoIP cache for the lines ahead before it needs them. A step may
// carry the look-ups of its addresses already (made off the GUI thread, see MapStepPreparer).
// Threading: not synchronised; ApplicationGUI's own queue is used on the GUI thread only, a
// preparer's on the store writer's hook thread until it hands the queue over.
class MapStepQueue {
 public:
  // The longest dotted quad: four groups of three digits and three dots.
  static constexpr std::size_t kMaxAddress = 15;

  // An address text and, when it is a valid dotted quad, its number (parsed once).
  struct Address {
    std::string_view text;
    std::optional<std::uint32_t> ipv4;
  };

  class Step {
   public:
    Address source() const noexcept { return {{source_, source_size_}, ipv4(source_flag)}; }
    std::optional<Address> destination() const noexcept {
      if (destination_size_ == 0) return std::nullopt;
      return Address{{destination_, destination_size_}, ipv4(destination_flag)};
    }
    // The look-ups made beforehand, or nullptr when the step's pass has to make them.
    const GeoResult* source_answer() const noexcept { return answered_ ? &source_answer_ : nullptr; }
    const GeoResult* destination_answer() const noexcept {
      return answered_ && destination_size_ != 0 ? &destination_answer_ : nullptr;
    }

   private:
    friend class MapStepQueue;
    static constexpr std::uint8_t source_flag = 1, destination_flag = 2;
    std::optional<std::uint32_t> ipv4(std::uint8_t flag) const noexcept {
      if ((parsed_ & flag) == 0) return std::nullopt;
      return flag == source_flag ? source_ipv4_ : destination_ipv4_;
    }
    std::uint32_t source_ipv4_ = 0;
    std::uint32_t destination_ipv4_ = 0;
    char source_[kMaxAddress];
    char destination_[kMaxAddress];
    std::uint8_t source_size_ = 0;
    std::uint8_t destination_size_ = 0;
    std::uint8_t parsed_ = 0;  // which of the two are valid dotted quads
    bool answered_ = false;
    GeoResult source_answer_;
    GeoResult destination_answer_;
  };

  // The numbers are the caller's parse of the texts (nothing for a text that is no valid
  // dotted quad). Texts longer than any dotted quad are no address: such a source queues
  // nothing, such a destination queues the step without it.
  void push(const Address& source, const std::optional<Address>& destination);
  // The look-ups of step i's addresses (destination ignored for a step without one).
  void answer(std::size_t i, const GeoResult& source, const GeoResult& destination) noexcept;
  // Another queue's steps, after these; other is left empty (its storage taken when this
  // queue is empty, as it mostly is: one batch per drain).
  void append(MapStepQueue&& other);
  const std::vector<Step>& steps() const noexcept { return steps_; }
  bool empty() const noexcept { return steps_.empty(); }
  // Keeps the storage for the next drain, unless a flood left it large.
  void clear() noexcept;

 private:
  std::vector<Step> steps_;
};

// An address text with its parse (nothing when it is no valid dotted quad).
MapStepQueue::Address map_address(std::string_view text);

// The look-up of an address: by its number when it is a dotted quad, else by its text.
GeoResult locate(const GeoIpReader& reader, const MapStepQueue::Address& address);

// Calls visit(i) for every step, in order, with the look-ups of the steps not answered yet
// given a head start: a walk of the database's tree is a chain of cache misses, so their
// addresses are walked together first (a failure there leaves each look-up to its step), and
// the cache sets of the steps a few ahead are loaded before they are asked for.
void visit_with_lookups_ahead(const GeoIpReader& reader, const std::vector<MapStepQueue::Step>& steps,
                              const std::function<void(std::size_t)>& visit);

}  // namespace kavrelo
