// Plain stand-ins for whole-window screens no area has given yet, so the gate never draws nothing.
import type { ComponentType } from 'react';
import { StepLead, StepScreen, StepStack, StepTitle } from '../../ui';
import type { DoorScreens } from '../screens';

function placeholder(title: string, lead: string): ComponentType {
  const Screen = () => (
    <StepScreen view={title}>
      <StepStack>
        <StepTitle>{title}</StepTitle>
        <StepLead>{lead}</StepLead>
      </StepStack>
    </StepScreen>
  );
  Screen.displayName = `Placeholder(${title})`;
  return Screen;
}

export const placeholderScreens: DoorScreens = {
  start: placeholder('Welcome to vorna', 'Choose how this computer keeps your store.'),
  setup: placeholder('Set up your store', 'The set-up steps open here.'),
  problem: placeholder('The store could not be opened', 'Nothing has been deleted.'),
  signIn: placeholder('Sign in', 'Sign in to start selling.'),
  offlineLock: placeholder('vorna is locked', 'Type your password to carry on.'),
  cloudSignIn: placeholder('Sign in', 'Sign in with your Vorna account.'),
  onboarding: placeholder('Finish setting up', 'Your account needs a business.'),
  firstDownload: placeholder('Setting up this computer', 'Your store is being copied to this computer.'),
};
