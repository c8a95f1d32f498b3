// Type name → action: the registry from which an output's "Actions" element builds its tree, and the
// loader that walks that element.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "server/pipeline/packet_action.h"

namespace q7 {

class CPacketActionFactory {
 public:
  // Takes the parent (may be null) and returns the new action, attached to it by its constructor, or null.
  using Creator = std::function<IPacketAction*(IPacketAction* parent)>;

  // The process's factory, made on first use with the built-in names registered; never destroyed.
  static CPacketActionFactory& Instance();

  // Replaces any creator registered under the name before.
  void Register(const std::string& typeName, Creator creator);
  // Null when no creator is registered under the name (compared exactly) or the creator made nothing.
  IPacketAction* Create(IPacketAction* parent, const std::string& typeName) const;

 private:
  CPacketActionFactory();
  std::map<std::string, Creator> m_creators;
};

// Builds the actions of an "Actions" element (name compared without case) under the parent; any other
// element builds nothing.
void LoadPacketActions(IOutputStream* stream, IPacketAction* parent, IChunkReader* reader);
// One action for each child element of the reader's element.
void LoadPacketActionChildren(IOutputStream* stream, IPacketAction* parent, IChunkReader* reader);
// One action and its subtree. A type nobody registered, or one whose action would belong to no tree,
// is logged and skipped with everything nested in it.
void LoadPacketAction(IOutputStream* stream, IPacketAction* parent, IChunkReader* element);

}  // namespace q7
