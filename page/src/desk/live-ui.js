// Page controller entry. It has nothing to start yet: the views arrive with the controller.
export {};
