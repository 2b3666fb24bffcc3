#include "programmer/window/window_texts.h"

#include "programmer/strings/string_table.h"

QString Caption(int templateId, int controlId) { return WindowText(CaptionId(templateId, controlId)); }

QString WindowText(int id) { return QString::fromUtf8(LoadText(id)); }
