// The prototype of a drawing class: the object whose settings a new object of that class starts
// from. Created with the application (reading the defaults saved in the settings) and deleted
// with it (saving them back).
#pragma once

template <class T>
class CFigurePrototype {
public:
    static T* Get() { return s_pPrototype; }

    static void Create()
    {
        if (s_pPrototype)
            return;
        s_pPrototype = new T(nullptr);
        s_pPrototype->SetPrototypeFlag(TRUE);
        s_pPrototype->LoadDefaults();
    }

    static void Delete()
    {
        if (!s_pPrototype)
            return;
        s_pPrototype->SaveDefaults();
        delete s_pPrototype;
        s_pPrototype = nullptr;
    }

private:
    static inline T* s_pPrototype = nullptr;
};
