/*
 * Builds the parent node of the profile commands with its short and long help, marks it as a group
 * and hands ownership to the caller. The subcommand list in the help is fixed text, so a new or
 * renamed record does not show up there by itself.
 */
#include "shortcuts/profile/group.h"

#include "shortcuts/common/shortcut.h"

namespace zarn::profile {

std::unique_ptr<cmdtree::Command> GroupCmd() {
  auto cmd = std::make_unique<cmdtree::Command>(
      "profile", "Manage CLI profiles (type × region × project × api-keys)",
      "Profile 命令树管理 zarncli 本地 profile,对齐 v7 §1.1 模型:\n"
      "profile = (type × region × project) 的本地映射, 每个 profile 持有 default + N 个 available API Key。\n"
      "\n"
      "子命令:\n"
      "  list        列出所有 profile\n"
      "  show        显示当前/指定 profile 详细信息\n"
      "  use         切换 default profile\n"
      "  create      新建 profile (inline 或交互式)\n"
      "  delete      删除 profile\n"
      "  rename      重命名 profile\n"
      "  keys        管理当前 profile 的 API Key 列表\n"
      "  models      管理 / 查看 plan 类 profile 的模型清单 (text / image / video)\n"
      "  set-default 设置某 modality 下的默认资源 id");
  common::MarkGroup(*cmd);
  return cmd;
}

}  // namespace zarn::profile
