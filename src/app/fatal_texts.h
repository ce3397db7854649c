#pragma once
// The leading words of the producer's fatal start-up lines that wrap another error's text.
// order-lines reports its findings with the same words, so the two never read differently.

#include <string_view>

namespace op {

inline constexpr std::string_view kLoadFailedText = "加载配置失败: ";
inline constexpr std::string_view kOpenFailedText = "创建Kafka生产者失败: ";
inline constexpr std::string_view kSecurityFailedText = "无效的安全设置: ";

}  // namespace op
