#include "test-broker/sasl_gate.h"

#include "kafka/wire/reader.h"
#include "kafka/wire/writer.h"

namespace op::test {
namespace {

using kafka::wire::Reader;
using kafka::wire::Writer;

constexpr int16_t kSaslHandshakeKey = 17;
constexpr int16_t kSaslAuthenticateKey = 36;
constexpr int16_t kUnsupportedSaslMechanism = 33;
constexpr int16_t kIllegalSaslState = 34;
constexpr int16_t kSaslAuthenticationFailed = 58;

std::string_view asText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void sizeFrame(std::vector<uint8_t>& frame) {
  const auto size = static_cast<uint32_t>(frame.size() - 4);
  for (int i = 0; i < 4; ++i)
    frame[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
}

ScramServerFault scramFaultOf(ListenerFault fault) {
  switch (fault) {
    case ListenerFault::ScramHugeIterationCount:
      return ScramServerFault::HugeIterationCount;
    case ListenerFault::ScramForeignNonce:
      return ScramServerFault::ForeignNonce;
    case ListenerFault::ScramWrongServerSignature:
      return ScramServerFault::WrongServerSignature;
    default:
      return ScramServerFault::None;
  }
}

}  // namespace

SaslGate::Verdict SaslGate::handle(std::span<const uint8_t> frame, std::vector<uint8_t>& response) {
  if (stage_ == Stage::BareTokens) return bareToken(frame, response);
  Reader r(frame);
  const int16_t apiKey = r.int16();
  const int16_t version = r.int16();
  const int32_t correlationId = r.int32();
  r.nullableString();  // client id
  if (!r.ok()) return Verdict::Close;
  const auto body = frame.subspan(r.position());
  switch (stage_) {
    case Stage::Authenticated:
      if (apiKey == kSaslHandshakeKey) {
        // Re-authentication happens only in the v1 flow.
        if (version != 1) return Verdict::Close;
        return handshake(version, correlationId, body, response);
      }
      if (sessionEnd_ && std::chrono::steady_clock::now() >= *sessionEnd_) {
        std::lock_guard lock(state_.mu);
        ++state_.expiredSessions;
        state_.changed.notify_all();
        return Verdict::Close;
      }
      return Verdict::Pass;
    case Stage::Start:
      if (apiKey == kApiVersionsKey) return Verdict::Pass;
      if (apiKey == kSaslHandshakeKey) return handshake(version, correlationId, body, response);
      return Verdict::Close;
    case Stage::AwaitAuthenticate:
      if (apiKey == kSaslAuthenticateKey) {
        return authenticate(version, correlationId, body, response);
      }
      if (apiKey == kSaslHandshakeKey) {
        // A second handshake in the middle of an exchange: code 34, no mechanisms.
        response.assign(4, 0);
        Writer w(response);
        w.int32(correlationId);
        w.int16(kIllegalSaslState);
        w.arrayCount(0);
        sizeFrame(response);
        return Verdict::ReplyThenClose;
      }
      return Verdict::Close;
    case Stage::BareTokens:
      break;
  }
  return Verdict::Close;
}

SaslGate::Verdict SaslGate::handshake(int16_t version, int32_t correlationId,
                                      std::span<const uint8_t> body,
                                      std::vector<uint8_t>& response) {
  if (version < 0 || version > 1) return Verdict::Close;
  Reader r(body);
  const std::string mechanism(r.string());
  if (!r.ok() || r.remaining() != 0) return Verdict::Close;
  const bool enabled = listener_.enables(mechanism);
  response.assign(4, 0);
  Writer w(response);
  w.int32(correlationId);
  w.int16(enabled ? 0 : kUnsupportedSaslMechanism);
  const auto& mechanisms = listener_.options().mechanisms;
  w.arrayCount(static_cast<int32_t>(mechanisms.size()));
  for (const auto& m : mechanisms)
    w.string(m);
  sizeFrame(response);
  mechanism_ = mechanism;
  handshakeVersion_ = version;
  authenticateVersion_ = -1;
  user_.clear();
  if (!enabled) {
    finish(false);
    return Verdict::ReplyThenClose;
  }
  scram_.reset();
  if (auto hash = scramHashOf(mechanism)) {
    scram_.emplace(
        *hash,
        [this, h = *hash](std::string_view user) { return listener_.scramCredential(h, user); },
        randomScramNonce(), scramFaultOf(listener_.options().fault));
  }
  stage_ = version == 0 ? Stage::BareTokens : Stage::AwaitAuthenticate;
  return Verdict::Reply;
}

SaslGate::Verdict SaslGate::authenticate(int16_t version, int32_t correlationId,
                                         std::span<const uint8_t> body,
                                         std::vector<uint8_t>& response) {
  if (version < 0 || version > 1) return Verdict::Close;
  Reader r(body);
  auto token = r.nullableBytes();
  if (!r.ok() || r.remaining() != 0 || !token) return Verdict::Close;
  authenticateVersion_ = version;
  if (listener_.options().fault == ListenerFault::CloseInAuthentication) {
    finish(false);
    return Verdict::Close;
  }
  const Step step = mechanismStep(*token);
  const bool failed = step.kind == Step::Kind::Failure;
  response.assign(4, 0);
  Writer w(response);
  w.int32(correlationId);
  w.int16(failed ? kSaslAuthenticationFailed : 0);
  w.nullableString(failed ? step.error : std::string_view());
  w.bytesField(
      std::span(reinterpret_cast<const uint8_t*>(step.message.data()), step.message.size()));
  const bool success = step.kind == Step::Kind::Success;
  if (version >= 1) w.int64(success ? listener_.options().sessionLifetime.count() : 0);
  sizeFrame(response);
  if (step.kind != Step::Kind::Continue) finish(success);
  return failed ? Verdict::ReplyThenClose : Verdict::Reply;
}

SaslGate::Verdict SaslGate::bareToken(std::span<const uint8_t> token,
                                      std::vector<uint8_t>& response) {
  if (listener_.options().fault == ListenerFault::CloseInAuthentication) {
    finish(false);
    return Verdict::Close;
  }
  const Step step = mechanismStep(token);
  if (step.kind == Step::Kind::Failure) {
    finish(false);
    return Verdict::Close;  // the v0 flow has no error answer
  }
  response.assign(4, 0);
  response.insert(response.end(), step.message.begin(), step.message.end());
  sizeFrame(response);
  if (step.kind == Step::Kind::Success) finish(true);
  return Verdict::Reply;
}

SaslGate::Step SaslGate::mechanismStep(std::span<const uint8_t> token) {
  Step step;
  if (!scram_) {
    step = plainStep(asText(token));
  } else {
    step = scram_->step(asText(token));
    user_ = scram_->user();
    if (step.kind == Step::Kind::Failure) {
      step.error =
          "Authentication failed during authentication due to invalid credentials "
          "with SASL mechanism " +
          mechanism_;
    }
  }
  if (step.kind != Step::Kind::Failure && authenticatedBefore_ && user_ != sessionUser_) {
    step =
        Step{Step::Kind::Failure, {}, "Authentication failed: re-authentication as another user"};
  }
  return step;
}

SaslGate::Step SaslGate::plainStep(std::string_view token) {
  // [authzid] NUL authcid NUL passwd
  const auto first = token.find('\0');
  const auto second = first == std::string_view::npos ? first : token.find('\0', first + 1);
  Step failure{Step::Kind::Failure, {}, "Authentication failed: Invalid username or password"};
  if (second == std::string_view::npos) return failure;
  const auto authzid = token.substr(0, first);
  user_ = std::string(token.substr(first + 1, second - first - 1));
  const auto password = token.substr(second + 1);
  if (!authzid.empty() && authzid != user_) {
    failure.error =
        "Authentication failed: Client requested an authorization id that is "
        "different from username";
    return failure;
  }
  if (user_.empty() || !listener_.passwordMatches(user_, password)) return failure;
  return Step{Step::Kind::Success, {}, {}};
}

void SaslGate::finish(bool succeeded) {
  AuthenticationRecord record{.brokerId = brokerId_,
                              .listener = listener_.options().name,
                              .mechanism = mechanism_,
                              .user = user_,
                              .handshakeVersion = handshakeVersion_,
                              .authenticateVersion = authenticateVersion_,
                              .succeeded = succeeded,
                              .reauthentication = authenticatedBefore_};
  if (succeeded) {
    stage_ = Stage::Authenticated;
    authenticatedBefore_ = true;
    sessionUser_ = user_;
    const auto lifetime = listener_.options().sessionLifetime;
    if (lifetime.count() > 0) sessionEnd_ = std::chrono::steady_clock::now() + lifetime;
  }
  {
    std::lock_guard lock(state_.mu);
    state_.authentications.push_back(record);
    state_.changed.notify_all();
  }
  if (state_.options.onAuthentication) state_.options.onAuthentication(record);
}

}  // namespace op::test
