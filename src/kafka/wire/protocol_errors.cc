/*
 * Turns a broker's numeric error codes, and failures to decode its bytes, into Error values with
 * readable text. Codes go through brokerError, which keeps the number and gets the words from
 * brokerErrorText; that looks them up in a constant table, or falls back to a text that shows the
 * bare number. Decode failures take another path: decodeError puts a common prefix before the
 * caller's reason, and insufficientData returns one fixed text. The kind stored in the Error tells
 * the two paths apart, and nothing here changes shared state.
 */
#include "kafka/wire/protocol_errors.h"

#include <iterator>
#include <string_view>
#include <utility>

namespace op::kafka {
namespace {

// The code that the table's first element describes. It is also what the lookup subtracts to get
// an index, so it must change together with the front of the table; otherwise every text shifts to
// a neighbouring code.
constexpr int16_t kFirstDescribed = -1;
// The last code that has a text, inclusive. To describe code 89, append its text to the table and
// raise this to 89 in the same change; doing only one of the two stops the build at the assertion
// after the table.
constexpr int16_t kLastDescribed = 88;

// Descriptions of the Kafka protocol's error codes -1..88, indexed by code + 1.
constexpr std::string_view kDescriptions[] = {
    "Unexpected (unknown?) server error",  // -1 UNKNOWN_SERVER_ERROR
    "No error",                            // 0 NONE
    "The requested offset is outside the range of offsets kept by the server",  // 1
    "Message contents does not match its CRC",                                  // 2
    "Request was for a topic or partition that does not exist on this broker",  // 3
    "The requested fetch size is invalid",                                      // 4
    "In the middle of a leadership election, there is currently no leader for this partition "
    "and hence it is unavailable for writes",  // 5
    "Tried to send a message to a replica that is not the leader for some partition. Your "
    "metadata is out of date",                                                       // 6
    "Request exceeded the user-specified time limit in the request",                 // 7
    "The broker is not available",                                                   // 8
    "Replica information not available, one or more brokers are down",               // 9
    "Message was too large, server rejected it to avoid allocation error",           // 10
    "The controller moved to another broker (stale controller epoch)",               // 11
    "The metadata attached to the offset is too large",                              // 12
    "The connection to the server broke before a response arrived",                  // 13
    "The coordinator is loading and cannot serve requests yet",                      // 14
    "The coordinator is not available",                                              // 15
    "This is not the correct coordinator",                                           // 16
    "The request attempted to perform an operation on an invalid topic",             // 17
    "The message batch is larger than the broker's configured segment size",         // 18
    "Messages are rejected since there are fewer in-sync replicas than required",    // 19
    "Messages are written to the log, but to fewer in-sync replicas than required",  // 20
    "The number of required acknowledgements is invalid",                            // 21
    "The generation id of the group member is not the current one",                  // 22
    "The group member's protocol type or protocols do not match the group's",        // 23
    "The group id is invalid",                                                       // 24
    "The coordinator does not know this member id",                                  // 25
    "The session time-out is outside the range the broker allows",                   // 26
    "The group is rebalancing",                                                      // 27
    "The size of the offset commit request is invalid",                              // 28
    "The client is not authorized to access this topic",                             // 29
    "The client is not authorized to access this group",                             // 30
    "The client is not authorized to send this request type",                        // 31
    "The timestamp of the message is out of the acceptable range",                   // 32
    "The broker does not support the requested SASL mechanism",                      // 33
    "The request is not valid in the current SASL state",                            // 34
    "The version of API is not supported",                                           // 35
    "The topic already exists",                                                      // 36
    "The number of partitions is invalid",                                           // 37
    "The replication factor is invalid",                                             // 38
    "The replica assignment is invalid",                                             // 39
    "The configuration is invalid",                                                  // 40
    "This is not the correct controller for this cluster",                           // 41
    "The request is malformed or has invalid fields",                                // 42
    "The message format version on the broker does not support the request",         // 43
    "The request violates a policy of the broker",                                   // 44
    "The broker received an out of order sequence number",                           // 45
    "The broker received a duplicate sequence number",                               // 46
    "The producer's epoch is invalid: another producer with the same transactional id took "
    "over",                                                                                 // 47
    "The producer attempted a transactional operation in an invalid state",                 // 48
    "The producer id is not mapped to the transactional id in use",                         // 49
    "The transaction time-out is larger than the broker allows",                            // 50
    "Another transaction operation is in progress for this producer",                       // 51
    "This transaction coordinator has been fenced by a newer one",                          // 52
    "The client is not authorized to use this transactional id",                            // 53
    "Security features are disabled on the broker",                                         // 54
    "The broker did not attempt the operation because another part of the request failed",  // 55
    "The broker's disk failed while handling the request",                                  // 56
    "The requested log directory was not found on the broker",                              // 57
    "SASL authentication failed",                                                           // 58
    "The broker does not know this producer id",                                            // 59
    "A partition reassignment is in progress",                                              // 60
    "Delegation token authentication is disabled",                                          // 61
    "The delegation token was not found",                                                   // 62
    "The delegation token's owner does not match the requester",                            // 63
    "Delegation token requests are not allowed on this connection",                         // 64
    "The delegation token request is not authorized",                                       // 65
    "The delegation token has expired",                                                     // 66
    "The principal type is not supported",                                                  // 67
    "The group is not empty",                                                               // 68
    "The group id was not found",                                                           // 69
    "The fetch session id was not found",                                                   // 70
    "The fetch session epoch is invalid",                                                   // 71
    "The leader has no endpoint for the listener the request arrived on",                   // 72
    "Topic deletion is disabled",                                                           // 73
    "The leader epoch in the request is older than the broker's",                           // 74
    "The leader epoch in the request is newer than the broker's",                           // 75
    "The requesting client does not support the compression type of the partition",         // 76
    "The broker epoch is stale",                                                            // 77
    "The leader high watermark has not caught up, so the offset is not available yet",      // 78
    "The group member needs a valid member id to join",                                     // 79
    "The preferred leader is not available",                                                // 80
    "The group has reached its maximum size",                                               // 81
    "A static member with the same group instance id has fenced this one",                  // 82
    "No eligible leaders are available for the election",                                   // 83
    "The leader election is not needed",                                                    // 84
    "No partition reassignment is in progress",                                             // 85
    "The group is subscribed to the topic, so its offsets cannot be deleted",               // 86
    "The record failed the broker's validation",                                            // 87
    "There are unstable offsets that need to be cleared",                                   // 88
};
// 88 - (-1) + 1 = 90 elements. This catches a missing or extra entry, and also a lost comma:
// adjacent string literals join into one, as the two-line texts of 5, 6 and 47 do on purpose, so
// the count would drop to 89. It does not catch two entries in the wrong order; there the number
// beside each text is the only guide.
static_assert(std::size(kDescriptions) == kLastDescribed - kFirstDescribed + 1);

}  // namespace

// Accepts any int16_t, so a code can be passed in straight from a response. Zero gets no special
// treatment: it yields "kafka server: No error", so a caller that wants text only for failures has
// to test for zero first.
std::string brokerErrorText(int16_t code) {
  // Both bounds are needed before the lookup: -2 would give index -1, which becomes a huge number
  // as size_t, and 89 would give index 90, one past the last element.
  if (code < kFirstDescribed || code > kLastDescribed) {
    // Codes outside the table, such as those a newer broker may add, still give a usable message
    // because the number is in it: 89 ends in "Error code = 89". This text does not carry the
    // "kafka server: " prefix that described codes get.
    return "Unknown error, how did this happen? Error code = " + std::to_string(code);
  }
  std::string text = "kafka server: ";
  // The subtraction is done in int, so it cannot overflow, and after the range check it gives 0 to
  // 89: code -1 reads element 0, and code 35 reads element 36, "The version of API is not
  // supported".
  text += kDescriptions[static_cast<size_t>(code - kFirstDescribed)];
  return text;
}

// Does not check that the code stands for a failure: 0 also produces an Error of kind Broker, so
// call it only once the code is known to be non-zero.
Error brokerError(int16_t code) {
  // The number is stored beside the text so that callers can branch on the code and need not parse
  // the message. This holds for codes without a description too.
  return Error{ErrorKind::Broker, code, brokerErrorText(code)};
}

// For bytes that cannot be accepted as a valid response, such as a frame size out of range or an
// unsupported response version. The reason should read as the end of a sentence, since it follows
// a colon: "response size 3 is too small" becomes "kafka: error decoding packet: response size 3
// is too small".
Error decodeError(std::string reason) {
  // The code is 0 because the failure was found on this side and no broker code belongs to it.
  // Look at the kind, not at the code, to tell it from a broker's answer; in the table 0 means "No
  // error".
  return Error{ErrorKind::Decode, 0, "kafka: error decoding packet: " + reason};
}

// For input that ends before a value is complete. It takes no argument, so the message does not
// say which field was cut short.
Error insufficientData() {
  // Same kind and code as decodeError, so code that tests the kind handles both alike. The text is
  // built directly and not through decodeError, which would put "kafka: error decoding packet: "
  // in front of it.
  return Error{ErrorKind::Decode, 0,
               "kafka: insufficient data to decode packet, more bytes expected"};
}

}  // namespace op::kafka
