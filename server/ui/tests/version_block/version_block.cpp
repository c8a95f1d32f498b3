// A module with nothing but its version block: the about box's tests read it from its file, never load it.
int q7AboutTestBlockAnchor = 0;
