// The page the web back end serves while no front end is embedded: it says so, and holds no
// script, so that the strict content security policy needs no exception for it.
#pragma once

#include <string_view>

namespace tandrel::desktop {

inline constexpr std::string_view kShellPage = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>坦德尔</title>
</head>
<body>
<p>此构建未嵌入前端页面。</p>
</body>
</html>
)";

}  // namespace tandrel::desktop
