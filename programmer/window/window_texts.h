#pragma once
// The window's captions are numbered entries of the programmer's string table, beside its messages,
// so one translation file covers both. A caption's number is its template's id times 100000 plus the
// control's id; 0 stands for the template's title.
#include <QString>

constexpr int CaptionId(int templateId, int controlId) { return templateId * 100000 + controlId; }

// Templates of the window's dialogs.
constexpr int kAboutTemplate = 100;
constexpr int kFileFormatTemplate = 101;
constexpr int kSetupTemplate = 104;
constexpr int kSerializationTemplate = 106;
constexpr int kPortsTemplate = 110;

// A caption of a template, in the language in use.
QString Caption(int templateId, int controlId);
// Any entry of the string table, in the language in use.
QString WindowText(int id);
