#pragma once

namespace vz {

namespace detail {
struct MessageIdMint;
}

// A message number of the catalogue. Only the generated names in namespace msg
// (catalogue/message_names.h) make them, so a number the catalogue does not hold never reaches
// Msg. Default-constructed: no message (Msg gives an empty text), for tables where a row posts
// nothing.
class MessageId {
  public:
    constexpr MessageId() = default;
    constexpr int number() const { return number_; }
    constexpr explicit operator bool() const { return number_ != 0; }
    friend constexpr bool operator==(MessageId, MessageId) = default;

  private:
    friend struct detail::MessageIdMint;
    constexpr explicit MessageId(int number) : number_(number) {}
    int number_ = 0;
};

namespace detail {
// The generated names' only way to a MessageId.
struct MessageIdMint {
    static constexpr MessageId Of(int number) { return MessageId(number); }
};
}  // namespace detail

}  // namespace vz
