// The export lives in ShadowlaneImpl.cpp, linked whole from korvain_shadowlane.
