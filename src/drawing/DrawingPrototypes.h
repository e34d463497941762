// The application's prototypes of the drawing classes: one object per class (text, image,
// line, rectangle, ellipse, polygon), made without a document at start-up, where it loads the
// class's default attributes from the numbered settings, and deleted at shut-down, after it
// has put them back. A new object of a figure or image class starts from its prototype.
#pragma once

class CDrawText;
class IEngineSettings;

// The settings the prototypes load from and save to (the application binds them before it
// makes the prototypes; none: defaults are left as constructed and nothing is saved).
void SetPrototypeSettings(IEngineSettings* settings);
IEngineSettings* GetPrototypeSettings();

// The text objects' shared selection state and the text prototype.
void CreateTextStatics();
void DeleteTextStatics();
CDrawText* GetTextClassPrototype();

void CreateImagePrototype();
void CreateLinePrototype();
void CreateRectanglePrototype();
void CreateEllipsePrototype();
void CreatePolygonPrototype();
void DeleteLinePrototype();
void DeleteRectanglePrototype();
void DeleteEllipsePrototype();
void DeletePolygonPrototype();
void DeleteImagePrototype();

// How many prototypes exist (tests).
int CountPrototypes();
