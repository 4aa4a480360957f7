// Writes refused while a restore or a clear replaces the register.
//
// A restore of a 100,000-resident register holds the register's write lock
// for minutes. The saves of other clerks meanwhile waited 30 s each for the
// lock and then failed with "database is locked", and a save that came
// between the safety backup and the restore was lost with no word. While
// the gate is closed every write on the database from another thread is
// refused at once, before anything of it is written; reads go on and see
// the register as it was until the restore commits.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace helin {

// What a write refused by a closed gate is told (503).
inline constexpr const char* kRestoringText = "正在恢复备份，请稍后再试";

class WriteGate {
 public:
  // Keeps the gate closed while it lives; destroying it opens the gate.
  class Closed {
   public:
    explicit Closed(WriteGate& gate) : gate_(&gate) {}
    ~Closed() {
      if (gate_) gate_->open();
    }
    Closed(Closed&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Closed(const Closed&) = delete;
    Closed& operator=(const Closed&) = delete;
    Closed& operator=(Closed&&) = delete;

   private:
    WriteGate* gate_;
  };

  // Closes the gate for every thread but the calling one, which writes as
  // before (the restore itself, its safety backup and its schema steps);
  // it may close it again inside, and the gate opens with the outermost.
  // Throws StoreUnavailable(kRestoringText) while another thread holds it
  // closed.
  [[nodiscard]] Closed close();

  // Throws StoreUnavailable(kRestoringText) when another thread holds the
  // gate closed; nothing otherwise. A connection calls it before it starts
  // to write (Connection::set_write_check).
  void check() const;

 private:
  void open();

  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  std::thread::id closer_;
  int depth_ = 0;
};

}  // namespace helin
